#pragma once

#include <libsoup/soup.h>

#include <map>
#include <string>

namespace atelier::test {

// Serves a few fixed pages on the loopback interface, for web views under test.
class LocalPageServer {
 public:
  struct Page {
    int status = 200;
    std::string html;
  };
  explicit LocalPageServer(std::map<std::string, Page> pages);
  ~LocalPageServer();
  std::string url(const std::string& path) const;

 private:
  static void handle(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer self);
  std::map<std::string, Page> pages_;
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
};

}  // namespace atelier::test
