/*
 * Adapts SpooledBody to Beast's body reader. init starts the body with the parsed Content-Length,
 * and put feeds each buffer to append. A refusal becomes an io_error that stops the parse, while
 * the reason stays in the SpooledBody's failure().
 */
#pragma once

#include "http/spooled_body.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace atelier {

// Beast's view of a SpooledBody: bytes go in as the parser hands them over.
// Used on the connection's thread.
struct SpoolingBody {
  using value_type = SpooledBody;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<uint64_t>& length, boost::beast::error_code& ec) {
      // Beast passes a boost::optional; it is turned into the std::optional that begin takes.
      ec =
          body_.begin(length ? std::optional<uint64_t>(*length) : std::nullopt) ? boost::beast::error_code() : failed();
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      size_t taken = 0;
      for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
        if (!body_.append(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()))) {
          ec = failed();
          // Reports only the bytes of the buffers taken before the failing one.
          return taken;
        }
        taken += buffer.size();
      }
      return taken;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    static boost::beast::error_code failed() {
      return boost::beast::errc::make_error_code(boost::beast::errc::io_error);
    }
    value_type& body_;
  };
};

}  // namespace atelier
