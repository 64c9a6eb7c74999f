#include <windows.h>

#include <gtest/gtest.h>

#include "transport/peer_owner.h"

namespace ordivex {
namespace {

// The owning process of a socket, as the TCP tables name it: its token's
// user and session against this process's.
TEST(PeerOwnerWindowsTest, AProcessOfThisUserInThisSessionIsThisUsers) {
  EXPECT_EQ(processOwner(::GetCurrentProcessId()).kind, SocketOwner::Kind::self);
  // A child is opened and its token read: the path another process takes.
  wchar_t command[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               nullptr, &startup, &child));
  const SocketOwner owner = processOwner(child.dwProcessId);
  ::TerminateProcess(child.hProcess, 0);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(owner.kind, SocketOwner::Kind::self) << owner.id;
}

// A process that cannot be opened is not this user's: another user's
// processes are closed to it.
TEST(PeerOwnerWindowsTest, AProcessThatCannotBeOpenedIsAnotherUsers) {
  const SocketOwner owner = processOwner(0x7FFFFFF0);  // no such process
  EXPECT_EQ(owner.kind, SocketOwner::Kind::other);
  EXPECT_EQ(owner.id, "pid 2147483632");
}

}  // namespace
}  // namespace ordivex
