#pragma once
// The time-outs the installer's requests are made with.

#include <chrono>
#include <string>

#include "core/http.hpp"

namespace tolva {

// The time-outs of one kind of request; every request builds its own handle from them.
struct HttpClient {
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds connect_timeout;
  HttpRequest request(std::string method, std::string url) const;
};

}  // namespace tolva
