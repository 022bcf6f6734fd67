// The Win32 socket line on a connection made in this process (Wine cannot hand a socket to a
// child as Windows does), the not-a-socket refusal a BBS's bad handle gets, and host paths.
#include "machine/host/win32/win32_lines.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>
#include <vector>

#include "machine/host/host_paths.h"
#include "machine/host/host_wait.h"
#include "machine/host/line_codec.h"
#include "machine/host/win32/win32_handles.h"

namespace machine::host {
namespace {

using std::chrono::microseconds;

// A connected pair on loopback: the door's end and the caller's.
struct SocketPair {
  // Declared first, so it is constructed before the constructor makes any socket and destroyed
  // after the destructor has closed the caller's.
  WinsockUse winsock;
  SOCKET door = INVALID_SOCKET;
  SOCKET caller = INVALID_SOCKET;
  // Port 0 lets the system pick a free port, which getsockname reads back for connect. The listen
  // backlog completes the connection before accept is called, so one thread can play both ends.
  SocketPair() {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    caller = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&a), len), 0);
    door = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
  }
  // Closes the caller's end only; the tests hand the door's end to make_socket_line.
  ~SocketPair() {
    if (caller != INVALID_SOCKET) ::closesocket(caller);
  }
  // A copy would close the same socket a second time.
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // TCP may deliver the bytes in pieces, so this reads on until it has n of them. A shorter result
  // means the connection ended or failed first.
  std::string receive(std::size_t n) const {
    std::string got;
    while (got.size() < n) {
      char buf[256];
      const int r = ::recv(caller, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
};

// Waits as the machine does until the line has a byte or the time is up.
std::vector<uint8_t> take(LineDevice& line, std::size_t n) {
  std::vector<uint8_t> got;
  // The limit of 50 rounds keeps a test from hanging when the bytes never come. Each round reads
  // the line empty, so the result can be longer than n.
  for (int i = 0; i < 50 && got.size() < n; ++i) {
    line.before_wait();
    wait_for_input({&line}, microseconds(0), microseconds(100'000));
    while (auto b = line.read()) got.push_back(*b);
  }
  return got;
}

TEST(Win32SocketLine, MovesBytesBothWaysAndLosesCarrierWhenTheCallerCloses) {
  SocketPair pair;
  auto line = make_socket_line(pair.door, make_raw_codec(), LineClose::EndConnection, nullptr);
  EXPECT_TRUE(line->status().dcd);
  // 0xFF is the byte Telnet would double; the raw codec has to pass it once and unchanged, which
  // makes six bytes in all.
  for (const char c : std::string("Hello\xFF")) line->write(static_cast<uint8_t>(c));
  line->before_wait();  // what is gathered goes before each wait
  EXPECT_EQ(pair.receive(6), "Hello\xFF");

  ASSERT_EQ(::send(pair.caller, "key", 3, 0), 3);
  EXPECT_EQ(take(*line, 3), (std::vector<uint8_t>{'k', 'e', 'y'}));

  ::closesocket(pair.caller);
  // Keeps the destructor from closing the handle again.
  pair.caller = INVALID_SOCKET;
  (void)take(*line, 1);
  // The take before this gets no byte; its waits and reads give the line the chance to notice the
  // closed end.
  EXPECT_FALSE(line->status().dcd);
}

TEST(Win32SocketLine, DroppingDtrHangsUpAfterWhatWasHandedOver) {
  SocketPair pair;
  auto line = make_socket_line(pair.door, make_raw_codec(), LineClose::EndConnection, nullptr);
  line->set_dtr(true);
  line->write('B');
  line->write('Y');
  // No before_wait comes first here, so dropping DTR must itself send the two gathered bytes
  // before it hangs up.
  line->set_dtr(false);
  EXPECT_FALSE(line->status().dcd);
  // Asking for three bytes when two were sent makes receive return only once the connection has
  // ended.
  EXPECT_EQ(pair.receive(3), "BY");  // then the end of the connection
}

TEST(Win32SocketLine, AHandleThatIsNoSocketIsRefusedByName) {
  const WinsockUse winsock;
  // An event is a valid kernel handle but not a socket, the kind of mix-up a wrong handle number
  // leads to.
  const win32::UniqueHandle event = win32::make_event();
  try {
    (void)make_socket_line(reinterpret_cast<SOCKET>(event.get()), make_raw_codec(),
                           LineClose::LeaveConnection, nullptr);
    FAIL() << "an event was taken as a socket";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is not a socket in this process (WSAENOTSOCK)"),
              std::string::npos)
        << e.what();
  }
}

TEST(Win32Paths, WindowsPathsAreWrittenAsHostPathsAndBack) {
  struct Case {
    const char* given;
    const char* host;
  };
  // The host form has a leading slash, a capital drive letter, forward slashes and no slash at the
  // end, and ".." is resolved: C:\BBS\..\DOORS becomes /C:/DOORS.
  for (const Case& c :
       {Case{"C:\\BBS\\Door32.sys", "/C:/BBS/Door32.sys"}, Case{"d:/bbs/", "/D:/bbs"},
        Case{"C:\\", "/C:"}, Case{"C:\\BBS\\..\\DOORS", "/C:/DOORS"}}) {
    EXPECT_EQ(normal_path(c.given, "/C:"), c.host) << c.given;
  }
  EXPECT_EQ(win32::system_path("/C:/BBS/DOOR32.SYS"), L"C:\\BBS\\DOOR32.SYS");
  // The drive's root needs its backslash, since "C:" alone means the current folder on that drive
  // to Windows.
  EXPECT_EQ(win32::system_path("/C:"), L"C:\\");
  EXPECT_EQ(win32::host_path_of(L"c:\\bbs\\"), "/C:/bbs");
  EXPECT_EQ(win32::host_path_of(L"C:\\"), "/C:");
}

}  // namespace
}  // namespace machine::host
