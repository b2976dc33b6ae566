#include "http/request_origin.h"

#include <gtest/gtest.h>

namespace atelier {
namespace {

constexpr uint16_t kPort = 8123;

// The Host header and the Origin header name the same loopback hosts: a
// name accepted as one and refused as the other would let a page in
// through one door or lock our own page out.
TEST(RequestOrigin, HostAndOriginAgreeOnTheLoopbackNames) {
  struct Case {
    const char* host;
    bool ours;
  };
  const Case cases[] = {
      {"localhost:8123", true},   {"127.0.0.1:8123", true},     {"[::1]:8123", true},
      {"localhost:8124", false},  {"localhost", false},          {"localhost:", false},
      {"localhost:8123x", false}, {"evil.example:8123", false}, {"localhost.evil.example:8123", false},
      {"::1:8123", false},        {"127.0.0.2:8123", false},    {"LOCALHOST:81230", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLoopbackHost(c.host, kPort), c.ours) << c.host;
    HttpRequest request;
    request.headers["Origin"] = std::string("http://") + c.host;
    EXPECT_EQ(!foreignPageEvidence(request, kPort).has_value(), c.ours) << c.host;
  }
}

}  // namespace
}  // namespace atelier
