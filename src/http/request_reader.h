#pragma once

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>

#include "http/message.h"

namespace tallisk::http {

// Parses a request straight into the Request that handlers see. Header fields of any size are
// kept (Beast's own field container refuses values over 64 KiB); the body is skipped unseen, so
// its size costs nothing.
class RequestReader : public boost::beast::http::basic_parser<true> {
 public:
  Request request;
  std::size_t hosts = 0;  // Host fields seen
  bool head = false;

  // Heap bytes the parsed request holds: a header of many tiny fields takes far more parsed
  // than on the wire, and that is what a budget of header memory must count.
  std::size_t Footprint() const { return request.headers.capacity() * sizeof(Header) + strings_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb method, string_view method_text, string_view target,
                       int version, error_code&) override {
    head = method == boost::beast::http::verb::head;
    request.method = method_text;
    request.target = target;
    strings_ += HeapSize(request.method) + HeapSize(request.target);
    request.version = version;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value,
                     error_code&) override {
    if (field == boost::beast::http::field::host) ++hosts;
    if (field == boost::beast::http::field::transfer_encoding) {
      ++codings_;
      chunked_ = boost::beast::iequals(value, "chunked");
    }
    request.headers.push_back({std::string(name), std::string(value)});
    strings_ += HeapSize(request.headers.back().name) + HeapSize(request.headers.back().value);
  }
  // What a string holds beyond its own object (nothing while it fits the small-string buffer).
  static std::size_t HeapSize(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
  }
  std::size_t strings_ = 0;
  // A body framed by anything but one plain "chunked" cannot be found reliably (RFC 9112 6.3).
  void on_header_impl(error_code& ec) override {
    if (codings_ > 1 || (codings_ == 1 && !chunked_)) {
      ec = boost::beast::http::error::bad_transfer_encoding;
    }
  }
  std::size_t codings_ = 0;
  bool chunked_ = false;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

}  // namespace tallisk::http
