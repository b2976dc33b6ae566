/*
 * Serves a fixed map of paths to status and HTML over HTTP on a loopback port chosen by the
 * system, and answers any other path with 404. The constructor starts listening and records the
 * port that url() builds addresses from. The destructor disconnects the server.
 */
#include "local_page_server.h"

#include <stdexcept>

namespace atelier::test {

LocalPageServer::LocalPageServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server_, nullptr, handle, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port. A failure throws with GLib's message.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LocalPageServer::~LocalPageServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string LocalPageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalPageServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
  auto& pages = static_cast<LocalPageServer*>(self)->pages_;
  auto found = pages.find(path);
  Page page = found != pages.end() ? found->second : Page{404, "<p>not here</p>"};
  soup_server_message_set_status(message, static_cast<guint>(page.status), nullptr);
  // SOUP_MEMORY_COPY makes libsoup copy the body, so the local Page may go out of scope.
  soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.html.data(), page.html.size());
}

}  // namespace atelier::test
