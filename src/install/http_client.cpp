/*
 * Builds a request that carries the client's two time-outs besides its method and URL.
 */
#include "install/http_client.hpp"

namespace tolva {

HttpRequest HttpClient::request(std::string method, std::string url) const {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.timeout = timeout;
  req.connect_timeout = connect_timeout;
  return req;
}

}  // namespace tolva
