// The request and response types of the HTTP service.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace ordivex {

namespace http = boost::beast::http;

// Requests carry no body: the server reads it and throws it away.
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

}  // namespace ordivex
