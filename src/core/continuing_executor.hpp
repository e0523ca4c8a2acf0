#pragma once
// An executor for an io_context that one thread runs. Work it is given while one of its
// own jobs runs on that thread is run next, in the same turn, instead of going back
// through the io_context, which asks the reactor (a system call) between any two jobs.
// A read that completes from data already buffered is handed on as posted work: on this
// executor a burst of such reads continues without a system call in between. After a
// bounded number of jobs the turn ends and the rest is run in a new one, so timers and
// sockets are still looked at during a long burst. Jobs run in the order they were given.

#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

namespace tolva {

namespace continuing {

struct Job {
  virtual ~Job() = default;
  virtual void run() = 0;
  Job* next = nullptr;
};

template <class F>
struct JobOf final : Job {
  explicit JobOf(F&& fn) : f(std::move(fn)) {}
  void run() override { f(); }
  F f;
};

struct Queue {
  // At most this many jobs per turn of the io_context.
  static constexpr std::size_t kJobsPerTurn = 512;

  std::mutex mu;
  Job* head = nullptr;
  Job* tail = nullptr;
  // A turn is under way or posted: new work joins the queue.
  bool scheduled = false;

  static Queue*& draining() {
    thread_local Queue* q = nullptr;
    return q;
  }
  void push(Job* j) {
    j->next = nullptr;
    if (tail)
      tail->next = j;
    else
      head = j;
    tail = j;
  }
  Job* pop() {
    Job* j = head;
    if (j) {
      head = j->next;
      if (!head) tail = nullptr;
    }
    return j;
  }
  ~Queue() {
    while (Job* j = pop()) delete j;
  }
};

}  // namespace continuing

template <class Inner>
class ContinuingExecutor {
 public:
  // `queue` outlives the executor's copies and every job given to them: it belongs with
  // the io_context, after which it is declared, so that queued jobs go first.
  ContinuingExecutor(continuing::Queue& queue, Inner inner, bool possibly = false)
      : queue_(&queue), inner_(std::move(inner)), possibly_(possibly) {}

  template <class Property>
    requires(!std::is_convertible_v<Property, boost::asio::execution::blocking_t> &&
             boost::asio::can_query<const Inner&, Property>::value)
  decltype(auto) query(const Property& p) const { return boost::asio::query(inner_, p); }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return possibly_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly)
                     : boost::asio::execution::blocking_t(boost::asio::execution::blocking.never);
  }

  ContinuingExecutor require(boost::asio::execution::blocking_t::never_t) const {
    return ContinuingExecutor(*queue_, inner_, false);
  }
  ContinuingExecutor require(boost::asio::execution::blocking_t::possibly_t) const {
    return ContinuingExecutor(*queue_, inner_, true);
  }
  template <class Property>
    requires(!std::is_convertible_v<Property, boost::asio::execution::blocking_t> &&
             boost::asio::can_require<const Inner&, Property>::value)
  auto require(const Property& p) const {
    using Next = std::decay_t<decltype(boost::asio::require(inner_, p))>;
    return ContinuingExecutor<Next>(*queue_, boost::asio::require(inner_, p), possibly_);
  }
  template <class Property>
    requires(!std::is_convertible_v<Property, boost::asio::execution::blocking_t> &&
             !boost::asio::can_require<const Inner&, Property>::value &&
             boost::asio::can_prefer<const Inner&, Property>::value)
  auto prefer(const Property& p) const {
    using Next = std::decay_t<decltype(boost::asio::prefer(inner_, p))>;
    return ContinuingExecutor<Next>(*queue_, boost::asio::prefer(inner_, p), possibly_);
  }

  template <class F>
  void execute(F&& f) const {
    using Fn = std::decay_t<F>;
    auto* job = new continuing::JobOf<Fn>(Fn(std::forward<F>(f)));
    continuing::Queue& q = *queue_;
    bool run_now = false;
    {
      std::lock_guard lk(q.mu);
      if (continuing::Queue::draining() == &q || q.scheduled) {
        q.push(job);
        return;
      }
      q.scheduled = true;
      // Allowed to run before returning, on the io_context's own thread: a turn starts here.
      run_now = possibly_ && inner_.running_in_this_thread();
      if (!run_now) q.push(job);
    }
    if (run_now)
      run_turn(queue_, inner_, job);
    else
      post_turn(queue_, inner_);
  }

  bool operator==(const ContinuingExecutor& o) const noexcept {
    return queue_ == o.queue_ && inner_ == o.inner_ && possibly_ == o.possibly_;
  }
  bool operator!=(const ContinuingExecutor& o) const noexcept { return !(*this == o); }

  const Inner& inner() const noexcept { return inner_; }

 private:
  template <class>
  friend class ContinuingExecutor;

  static void post_turn(continuing::Queue* q, const Inner& inner) {
    boost::asio::post(inner, [q, inner] { run_turn(q, inner, nullptr); });
  }

  // Runs `first`, then queued jobs until the queue is empty or the turn's share is used.
  static void run_turn(continuing::Queue* qp, const Inner& inner, continuing::Job* first) {
    continuing::Queue& q = *qp;
    struct Turn {
      continuing::Queue& q;
      continuing::Queue* qp;
      const Inner& inner;
      continuing::Queue* outer;
      bool finished = false;
      ~Turn() {
        continuing::Queue::draining() = outer;
        if (finished) return;
        // A job threw: what is queued still runs, in a turn of its own.
        bool more;
        {
          std::lock_guard lk(q.mu);
          more = q.head != nullptr;
          if (!more) q.scheduled = false;
        }
        if (more) post_turn(qp, inner);
      }
    } turn{q, qp, inner, continuing::Queue::draining()};
    continuing::Queue::draining() = &q;
    if (first) {
      std::unique_ptr<continuing::Job> own(first);
      own->run();
    }
    for (std::size_t n = 0;; ++n) {
      std::unique_ptr<continuing::Job> job;
      {
        std::lock_guard lk(q.mu);
        if (!q.head) {
          q.scheduled = false;
          turn.finished = true;
          return;
        }
        if (n >= continuing::Queue::kJobsPerTurn) break;
        job.reset(q.pop());
      }
      job->run();
    }
    turn.finished = true;
    post_turn(qp, inner);
  }

  // A pointer, not shared ownership: small enough for any_io_executor to hold in place,
  // and copied without atomic counts, which matters when it is copied for every read.
  continuing::Queue* queue_;
  Inner inner_;
  bool possibly_;
};

}  // namespace tolva
