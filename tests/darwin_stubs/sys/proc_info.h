/* Stand-in for macOS's <sys/proc_info.h>: the part that describes a
 * process's descriptors and a TCP socket's addresses, with Apple's names,
 * types and field order (proc_fileinfo and the socket buffer records that
 * come before the protocol union are shortened to what keeps the order;
 * the check compiles against it and runs nothing). */
#ifndef ORDIVEX_STUB_SYS_PROC_INFO_H
#define ORDIVEX_STUB_SYS_PROC_INFO_H

#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

#define PROC_ALL_PIDS 1
#define PROC_UID_ONLY 4

#define PROC_PIDLISTFDS 1
struct proc_fdinfo {
  int32_t proc_fd;
  uint32_t proc_fdtype;
};
#define PROX_FDTYPE_SOCKET 2

#define PROC_PIDFDSOCKETINFO 3

struct proc_fileinfo {
  uint32_t fi_openflags;
  uint32_t fi_status;
  off_t fi_offset;
  int32_t fi_type;
  uint32_t fi_guardflags;
};

struct in4in6_addr {
  uint32_t i46a_pad32[3];
  struct in_addr i46a_addr4;
};

#define INI_IPV4 0x1
#define INI_IPV6 0x2

struct in_sockinfo {
  int insi_fport; /* network byte order */
  int insi_lport; /* network byte order */
  uint64_t insi_gencnt;
  uint32_t insi_flags;
  uint32_t insi_flow;
  uint8_t insi_vflag;
  uint8_t insi_ip_ttl;
  uint32_t rfu_1;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_faddr;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_laddr;
  struct {
    unsigned char in4_tos;
  } insi_v4;
  struct {
    uint8_t in6_hlim;
    int in6_cksum;
    unsigned short in6_ifindex;
    short in6_hops;
  } insi_v6;
};

#define TSI_T_NTIMERS 4
#define TSI_S_CLOSED 0
#define TSI_S_LISTEN 1
#define TSI_S_ESTABLISHED 4

struct tcp_sockinfo {
  struct in_sockinfo tcpsi_ini;
  int tcpsi_state;
  int tcpsi_timer[TSI_T_NTIMERS];
  int tcpsi_mss;
  uint32_t tcpsi_flags;
  uint32_t rfu_1;
  uint64_t tcpsi_tp;
};

enum {
  SOCKINFO_GENERIC = 0,
  SOCKINFO_IN = 1,
  SOCKINFO_TCP = 2,
  SOCKINFO_UN = 3,
};

struct socket_info {
  uint64_t soi_so;
  uint64_t soi_pcb;
  int soi_type;
  int soi_protocol;
  int soi_family;
  short soi_options;
  short soi_linger;
  short soi_state;
  short soi_qlen;
  short soi_incqlen;
  short soi_qlimit;
  short soi_timeo;
  unsigned short soi_error;
  uint32_t soi_oobmark;
  int soi_kind;
  uint32_t rfu_1;
  union {
    struct in_sockinfo pri_in;
    struct tcp_sockinfo pri_tcp;
  } soi_proto;
};

struct socket_fdinfo {
  struct proc_fileinfo pfi;
  struct socket_info psi;
};

#endif
