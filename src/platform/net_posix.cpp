// Sockets on POSIX systems; SocketCAN where the system is Linux.

#include "platform/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

// The layer above reads the kernel's records with these numbers; the
// system's own headers must agree with them.
static_assert(sizeof(struct can_frame) == kCanRecordSize);
static_assert(offsetof(struct can_frame, can_dlc) == kCanRecordLenOffset);
static_assert(offsetof(struct can_frame, data) == kCanRecordDataOffset);
static_assert(CAN_EFF_FLAG == kCanExtendedFlag && CAN_RTR_FLAG == kCanRemoteFlag &&
              CAN_ERR_FLAG == kCanErrorFlag && CAN_EFF_MASK == kCanExtendedMask &&
              CAN_SFF_MASK == kCanStandardMask);
static_assert(CAN_ERR_TX_TIMEOUT == kCanErrTxTimeout && CAN_ERR_LOSTARB == kCanErrLostArbitration &&
              CAN_ERR_CRTL == kCanErrController && CAN_ERR_PROT == kCanErrProtocol &&
              CAN_ERR_TRX == kCanErrTransceiver && CAN_ERR_ACK == kCanErrNoAck &&
              CAN_ERR_BUSOFF == kCanErrBusOff && CAN_ERR_BUSERROR == kCanErrBusError &&
              CAN_ERR_RESTARTED == kCanErrRestarted);
static_assert(CAN_ERR_CRTL_RX_OVERFLOW == kCanCtrlRxOverflow &&
              CAN_ERR_CRTL_TX_OVERFLOW == kCanCtrlTxOverflow &&
              CAN_ERR_CRTL_RX_WARNING == kCanCtrlRxWarning &&
              CAN_ERR_CRTL_TX_WARNING == kCanCtrlTxWarning &&
              CAN_ERR_CRTL_RX_PASSIVE == kCanCtrlRxPassive &&
              CAN_ERR_CRTL_TX_PASSIVE == kCanCtrlTxPassive && CAN_ERR_CRTL_ACTIVE == kCanCtrlActive);
static_assert(NLMSG_ERROR == kNlMsgError && RTM_NEWLINK == kRtmNewLink && IFLA_IFNAME == kIflaIfName &&
              IFLA_LINKINFO == kIflaLinkInfo && IFLA_INFO_KIND == kIflaInfoKind &&
              IFLA_INFO_DATA == kIflaInfoData && IFLA_CAN_BITTIMING == kIflaCanBitTiming &&
              IFLA_CAN_STATE == kIflaCanState && ARPHRD_CAN == kArpHardwareCan &&
              IFF_UP == kIfFlagUp);
static_assert(CAN_STATE_ERROR_ACTIVE == kCanStateActive && CAN_STATE_ERROR_WARNING == kCanStateWarning &&
              CAN_STATE_ERROR_PASSIVE == kCanStatePassive && CAN_STATE_BUS_OFF == kCanStateBusOff &&
              CAN_STATE_STOPPED == kCanStateStopped && CAN_STATE_SLEEPING == kCanStateSleeping);
static_assert(offsetof(struct can_bittiming, bitrate) == 0);
static_assert(ENODEV == kSysErrNoDevice && EAFNOSUPPORT == kSysErrFamilyNotSupported);
#endif

namespace {

int Fd(Net_Handle h) { return static_cast<int>(h); }

std::string Errno_Text(int e) { return std::strerror(e); }

// Milliseconds left until deadline, read from a monotonic clock.
uint64_t Now_Ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int Remaining(uint64_t deadline) {
    uint64_t now = Now_Ms();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// poll for events; 1 ready, 0 time-out, -1 failure. A signal ends the wait
// early as a time-out: callers loop on their own deadlines and look at the
// interruption flag between rounds.
int Wait_For(int fd, short events, int timeout_ms, short* revents = nullptr) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (revents) *revents = p.revents;
    return r > 0 ? 1 : 0;
}

bool Closed_Errno(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ESHUTDOWN; }

}  // namespace

Net_Handle Net_Tcp_Connect(const std::string& host, uint16_t port, uint32_t timeout_ms,
                           Net_Result& why, std::string& error) {
    why = Net_Result::Failed;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int g = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (g != 0 || !list) {
        why = Net_Result::No_Host;
        error = gai_strerror(g);
        return kNetNone;
    }
    int fd = socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = Errno_Text(errno);
        freeaddrinfo(list);
        return kNetNone;
    }
    int r = connect(fd, list->ai_addr, list->ai_addrlen);
    freeaddrinfo(list);
    if (r != 0 && errno == EINPROGRESS) {
        const uint64_t deadline = Now_Ms() + timeout_ms;
        int w = 0;
        while ((w = Wait_For(fd, POLLOUT, Remaining(deadline))) == 0 && Remaining(deadline) > 0) {
        }
        if (w <= 0) {
            close(fd);
            why = w == 0 ? Net_Result::Timeout : Net_Result::Failed;
            error = w == 0 ? std::string() : Errno_Text(errno);
            return kNetNone;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        r = so_error == 0 ? 0 : -1;
        errno = so_error;
    }
    if (r != 0) {
        const int e = errno;
        close(fd);
        why = e == ECONNREFUSED ? Net_Result::Refused
              : e == ETIMEDOUT  ? Net_Result::Timeout
                                : Net_Result::Failed;
        error = Errno_Text(e);
        return kNetNone;
    }
    // Requests and answers are a few bytes each; waiting to fill a segment
    // would cost more than the bus.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    why = Net_Result::Ok;
    return fd;
}

Net_Result Net_Send(Net_Handle h, const void* data, size_t size, uint32_t timeout_ms,
                    std::string& error) {
    const uint64_t deadline = Now_Ms() + timeout_ms;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(Fd(h), p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        const int e = errno;
        if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK || e == EINTR)) {
            if (Remaining(deadline) == 0) {
                return Net_Result::Timeout;
            }
            if (Wait_For(Fd(h), POLLOUT, Remaining(deadline)) < 0) {
                error = Errno_Text(errno);
                return Net_Result::Failed;
            }
            continue;
        }
        error = Errno_Text(e);
        return Closed_Errno(e) ? Net_Result::Closed : Net_Result::Failed;
    }
    return Net_Result::Ok;
}

Net_Result Net_Receive(Net_Handle h, void* buffer, size_t cap, size_t& got,
                       uint32_t timeout_ms, std::string& error) {
    got = 0;
    if (timeout_ms > 0) {
        int w = Wait_For(Fd(h), POLLIN, static_cast<int>(timeout_ms));
        if (w < 0) {
            error = Errno_Text(errno);
            return Net_Result::Failed;
        }
        if (w == 0) return Net_Result::Timeout;
    }
    ssize_t n = recv(Fd(h), buffer, cap, MSG_DONTWAIT);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Net_Result::Ok;
    }
    if (n == 0) {
        return Net_Result::Closed;
    }
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return Net_Result::Timeout;
    error = Errno_Text(e);
    return Closed_Errno(e) ? Net_Result::Closed : Net_Result::Failed;
}

Net_Result Net_Wait_Readable(Net_Handle h, uint32_t timeout_ms) {
    if (h == kNetNone) return Net_Result::Failed;
    int w = Wait_For(Fd(h), POLLIN, static_cast<int>(timeout_ms));
    if (w < 0) return Net_Result::Failed;
    return w > 0 ? Net_Result::Ok : Net_Result::Timeout;
}

void Net_Close(Net_Handle h) {
    if (h != kNetNone) close(Fd(h));
}

int32_t Net_Unsent_Bytes(Net_Handle h) {
    int pending = 0;
    if (h == kNetNone || ioctl(Fd(h), SIOCOUTQ, &pending) != 0) return -1;
    return pending;
}

Net_Result Net_Packet_Read(Net_Handle h, void* buffer, size_t cap, size_t& got,
                           std::string& error) {
    got = 0;
    ssize_t n = recv(Fd(h), buffer, cap, MSG_DONTWAIT);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Net_Result::Ok;
    }
    if (n == 0) {
        return Net_Result::Closed;
    }
    const int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return Net_Result::Timeout;
    error = Errno_Text(e);
    return Closed_Errno(e) || e == ENETDOWN || e == ENODEV ? Net_Result::Closed
                                                          : Net_Result::Failed;
}

Net_Result Net_Packet_Write(Net_Handle h, const void* record, size_t size, std::string& error) {
    ssize_t n = send(Fd(h), record, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(size)) return Net_Result::Ok;
    const int e = n < 0 ? errno : EIO;
    error = Errno_Text(e);
    // A full transmit queue shows as ENOBUFS on CAN sockets.
    if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS || e == EINTR) return Net_Result::Timeout;
    return Closed_Errno(e) || e == ENETDOWN || e == ENODEV ? Net_Result::Closed
                                                          : Net_Result::Failed;
}

bool Net_Packet_Pair(Net_Handle& a, Net_Handle& b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    a = fds[0];
    b = fds[1];
    return true;
}

#ifdef __linux__

Net_Handle Net_Can_Open(const std::string& device, int& sys_error, std::string& error) {
    sys_error = 0;
    if (device.empty() || device.size() >= IFNAMSIZ) {
        sys_error = ENODEV;
        error = Errno_Text(ENODEV);
        return kNetNone;
    }
    int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
    if (fd < 0) {
        sys_error = errno;
        error = Errno_Text(sys_error);
        return kNetNone;
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
    if (addr.can_ifindex == 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        sys_error = addr.can_ifindex == 0 ? ENODEV : errno;
        error = Errno_Text(sys_error);
        close(fd);
        return kNetNone;
    }
    can_err_mask_t every_class = CAN_ERR_MASK;
    if (setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &every_class, sizeof every_class) != 0) {
        sys_error = errno;
        error = Errno_Text(sys_error);
        close(fd);
        return kNetNone;
    }
    return fd;
}

bool Net_Can_Set_Filters(Net_Handle h, const std::vector<Net_Can_Filter>& filters,
                         std::string& error) {
    std::vector<can_filter> list;
    for (const Net_Can_Filter& f : filters) list.push_back(can_filter{f.id, f.mask});
    if (setsockopt(Fd(h), SOL_CAN_RAW, CAN_RAW_FILTER, list.empty() ? nullptr : list.data(),
                   static_cast<socklen_t>(list.size() * sizeof(can_filter))) != 0) {
        error = Errno_Text(errno);
        return false;
    }
    return true;
}

bool Net_Can_Link_Query(const std::string& device, std::string& answer, int& sys_error,
                        std::string& error) {
    sys_error = 0;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        sys_error = errno;
        error = Errno_Text(sys_error);
        return false;
    }
    struct {
        nlmsghdr header;
        ifinfomsg info;
        char attributes[64];
    } request{};
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    const size_t name_size = std::min(device.size(), sizeof request.attributes - RTA_LENGTH(0) - 1) + 1;
    rtattr* name = reinterpret_cast<rtattr*>(request.attributes);
    name->rta_type = IFLA_IFNAME;
    name->rta_len = static_cast<unsigned short>(RTA_LENGTH(name_size));
    std::memcpy(RTA_DATA(name), device.c_str(), name_size);
    request.header.nlmsg_len =
        static_cast<uint32_t>(NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(name->rta_len));

    bool ok = send(fd, &request, request.header.nlmsg_len, 0) ==
              static_cast<ssize_t>(request.header.nlmsg_len);
    if (ok && Wait_For(fd, POLLIN, 2000) <= 0) {
        errno = ETIMEDOUT;
        ok = false;
    }
    if (ok) {
        std::string buffer(32768, '\0');
        ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        ok = n > 0;
        if (ok) answer.assign(buffer.data(), static_cast<size_t>(n));
    }
    if (!ok) {
        sys_error = errno;
        error = Errno_Text(sys_error);
    }
    close(fd);
    return ok;
}

#else

Net_Handle Net_Can_Open(const std::string&, int& sys_error, std::string& error) {
    sys_error = kSysErrNotAvailable;
    error.clear();
    return kNetNone;
}

bool Net_Can_Set_Filters(Net_Handle, const std::vector<Net_Can_Filter>&, std::string& error) {
    error.clear();
    return false;
}

bool Net_Can_Link_Query(const std::string&, std::string&, int& sys_error, std::string& error) {
    sys_error = kSysErrNotAvailable;
    error.clear();
    return false;
}

#endif
