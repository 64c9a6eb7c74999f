// A Go net/http server answering GET /health with the service's 55-byte body
// and headers, as a reference for bench/http_bench.sh.
//
//	go run bench/go_health.go PORT
package main

import (
	"net/http"
	"os"
)

func main() {
	body := []byte("{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n")
	http.HandleFunc("/health", func(w http.ResponseWriter, r *http.Request) {
		h := w.Header()
		h.Set("Vary", "Origin")
		h.Set("Cache-Control", "no-store")
		h.Set("Content-Type", "application/json; charset=utf-8")
		w.WriteHeader(http.StatusOK)
		w.Write(body)
	})
	if err := http.ListenAndServe("127.0.0.1:"+os.Args[1], nil); err != nil {
		os.Stderr.WriteString(err.Error() + "\n")
		os.Exit(1)
	}
}
