// Stop requests on Windows come from this process's console events alone: an event object of
// the name a stop event had in earlier versions, made and set by anyone in the session, asks
// for nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/stop_requests.h"

namespace tarven {
namespace {

TEST(StopRequestsOnWindows, AnEventAnotherProcessCanNameAsksForNoStop) {
  const std::wstring guessed = L"Local\\tarven-stop-" + std::to_wstring(GetCurrentProcessId());
  // Made before the run holds its events and after, as another process could.
  HANDLE early = CreateEventW(nullptr, TRUE, TRUE, guessed.c_str());
  ASSERT_NE(early, nullptr);
  StopRequests stops;
  HANDLE late = CreateEventW(nullptr, TRUE, TRUE, guessed.c_str());
  ASSERT_NE(late, nullptr);
  SetEvent(late);
  EXPECT_FALSE(stops.asked());
  CloseHandle(late);
  CloseHandle(early);
}

}  // namespace
}  // namespace tarven
