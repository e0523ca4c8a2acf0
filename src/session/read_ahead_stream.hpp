#pragma once
// A stream layer that reads the socket in large blocks and hands the bytes on in the small
// pieces the WebSocket stream asks for (about one network frame at a time). In a burst of
// small messages the socket is then read once per block instead of once per 1.5 KB, and
// every read of it costs a system call and a turn of the reactor.

#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tolva {

template <class Next>
class ReadAheadStream {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;
  static constexpr std::size_t kBlock = 64 * 1024;

  template <class... Args>
  explicit ReadAheadStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // Called when a read finds nothing left here and goes to the stream below: unless that
  // stream has data already, the reader now waits for the network.
  void on_refill(std::function<void(Next&)> hook) { refill_ = std::move(hook); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& bufs) {
          auto ex = boost::asio::get_associated_executor(handler, get_executor());
          if (begin_ < end_ || boost::asio::buffer_size(bufs) == 0) {
            // Served from what is here: completed through the handler's executor, never
            // inside this call.
            const std::size_t n = hand_on(bufs);
            boost::asio::post(ex, boost::beast::bind_front_handler(std::move(handler), boost::beast::error_code{}, n));
            return;
          }
          if (refill_) refill_(next_);
          next_.async_read_some(boost::asio::buffer(block_),
                                boost::asio::bind_executor(ex, [this, h = std::move(handler),
                                                                bufs](boost::beast::error_code ec,
                                                                      std::size_t got) mutable {
                                  begin_ = 0;
                                  end_ = got;
                                  const std::size_t n = hand_on(bufs);
                                  std::move(h)(n > 0 ? boost::beast::error_code{} : ec, n);
                                }));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class MutableBuffers>
  std::size_t hand_on(const MutableBuffers& bufs) {
    const std::size_t n = boost::asio::buffer_copy(bufs, boost::asio::buffer(block_.data() + begin_, end_ - begin_));
    begin_ += n;
    return n;
  }

  Next next_;
  std::function<void(Next&)> refill_;
  std::array<char, kBlock> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The WebSocket stream's closing handshake ends the connection through the layer below.
template <class Next>
void teardown(boost::beast::role_type role, ReadAheadStream<Next>& s, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, ReadAheadStream<Next>& s, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tolva
