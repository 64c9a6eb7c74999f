// Decoding the two eID files of a full record and writing it as JSON.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "card/eid_data.h"
#include "card/eid_decode.h"

namespace {

void entry(std::string& file, unsigned char tag, std::string_view value) {
  file.push_back(static_cast<char>(tag));
  file.push_back(static_cast<char>(value.size()));
  file.append(value);
}

// Files laid out like those of a real card, every field in use.
std::string identityFile() {
  std::string f;
  entry(f, 0x01, "592123456789");
  entry(f, 0x02, std::string(16, '\x5A'));
  entry(f, 0x03, "23.07.2021");
  entry(f, 0x04, "23.07.2031");
  entry(f, 0x05, "Li\xC3\xA8ge");
  entry(f, 0x06, "85072312351");
  entry(f, 0x07, "Lema\xC3\xAEtre-Van den Bossche");
  entry(f, 0x08, "\xC3\x89lise Ana\xC3\xAFs Marie");
  entry(f, 0x09, "J");
  entry(f, 0x0A, "Belge");
  entry(f, 0x0B, "Li\xC3\xA8ge");
  entry(f, 0x0C, "23 JUIL 1985");
  entry(f, 0x0D, "F");
  entry(f, 0x0F, "1");
  entry(f, 0x11, std::string(20, '\x3C'));
  f.append(3, '\0');
  return f;
}

std::string addressFile() {
  std::string f;
  entry(f, 0x01, "Rue de l'\xC3\x89glise 12 bo\xC3\xAEte 3");
  entry(f, 0x02, "4000");
  entry(f, 0x03, "Li\xC3\xA8ge");
  f.append(2, '\0');
  return f;
}

// The machine may be shared: the minimum over repetitions is the figure
// least disturbed by other work (--benchmark_repetitions=20).
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

ordivex::EidData record() {
  return ordivex::buildEid(ordivex::parseTLV(identityFile()), ordivex::parseTLV(addressFile()));
}

// The whole work of a card reply once the files are read.
void BM_DecodeAndWriteRecord(benchmark::State& state) {
  const std::string identity = identityFile(), address = addressFile();
  for (auto _ : state) {
    const ordivex::EidData eid =
        ordivex::buildEid(ordivex::parseTLV(identity), ordivex::parseTLV(address));
    ordivex::JsonWriter w;
    w.beginObject().key("eid");
    ordivex::writeEidJson(w, eid);
    w.endObject();
    benchmark::DoNotOptimize(w.str().data());
  }
}
BENCHMARK(BM_DecodeAndWriteRecord)->ComputeStatistics("min", minimum);

// Its parts.
void BM_ParseFiles(benchmark::State& state) {
  const std::string identity = identityFile(), address = addressFile();
  for (auto _ : state) {
    const ordivex::TagTable a = ordivex::parseTLV(identity);
    const ordivex::TagTable b = ordivex::parseTLV(address);
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(&b);
  }
}
BENCHMARK(BM_ParseFiles)->ComputeStatistics("min", minimum);

void BM_BuildRecord(benchmark::State& state) {
  const ordivex::TagTable a = ordivex::parseTLV(identityFile());
  const ordivex::TagTable b = ordivex::parseTLV(addressFile());
  for (auto _ : state) {
    const ordivex::EidData eid = ordivex::buildEid(a, b);
    benchmark::DoNotOptimize(&eid);
  }
}
BENCHMARK(BM_BuildRecord)->ComputeStatistics("min", minimum);

void BM_WriteJson(benchmark::State& state) {
  const ordivex::EidData eid = record();
  for (auto _ : state) {
    ordivex::JsonWriter w;
    ordivex::writeEidJson(w, eid);
    benchmark::DoNotOptimize(w.str().data());
  }
}
BENCHMARK(BM_WriteJson)->ComputeStatistics("min", minimum);

}  // namespace
