#pragma once
// The runtime's single-threaded channel: a FIFO buffer of fixed capacity (0 means a value passes only
// from a parked sender straight to a receiver), FIFO queues of parked senders and receivers, and a
// closed flag. Every change wakes all parked tasks that might proceed and each re-examines the channel;
// a value is never handed into a particular waiter, so an abandoned receive never strands a value.
// A closed channel still delivers its buffered values before it reports its end.
//
//   auto ch = Channel<int>::with_capacity(1);
//   auto sent = co_await ch.send(7);        // tl::expected<void, SendError<int>>; error = closed, value back
//   std::optional<int> v = co_await ch.recv();   // nullopt: closed and empty
//   ch.try_send(8);                          // buffered, or dropped when full/closed/capacity 0
//   ch.close();
// To wait under a `Context`, use `recv(ctx, ch)` and `send(ctx, ch, v)` from "corvane/runtime/wait.hpp".
// Handles share one channel; everything runs on the event-loop thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "corvane/runtime/check.hpp"
#include "corvane/runtime/waker.hpp"

namespace corvane {

enum class SendFailure {
  Closed,    // the channel was closed before a receiver took the value
  Canceled,  // the sender's Context finished first (only the Context-aware send)
};

// A send that did not deliver: why, and the value handed back.
template <typename T>
struct SendError {
  SendFailure reason;
  T value;
};

template <typename T>
using SendResult = tl::expected<void, SendError<T>>;

// One poll of a receive.
template <typename T>
struct RecvPoll {
  enum class Status { Pending, Value, End };
  Status status = Status::Pending;
  std::optional<T> value;  // present with Status::Value
};

namespace channel_detail {

// Guards the exclusive borrow of a channel's state; a nested borrow is a broken invariant.
class Borrow {
 public:
  explicit Borrow(bool& flag) : flag_(flag) {
    CORVANE_CHECK(!flag_, "channel state already borrowed");
    flag_ = true;
  }
  ~Borrow() { flag_ = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

 private:
  bool& flag_;
};

inline void wake_all(std::deque<Waker>& wakers) {
  for (auto& w : wakers) w->wake();
}

}  // namespace channel_detail

template <typename T>
class Channel {
 public:
  class Receiver;
  class SendOperation;

  static Channel with_capacity(std::size_t capacity) { return Channel(std::make_shared<State>(capacity)); }

  // A new receiving end without a registration.
  Receiver subscribe() const { return Receiver(state_); }

  // Waits until the value is buffered or taken by a receiver (success), or the channel is closed
  // (error Closed with the value back).
  boost::asio::awaitable<SendResult<T>> send(T value) const;

  // Waits for a value; nullopt once the channel is closed and empty.
  boost::asio::awaitable<std::optional<T>> recv() const;

  // Buffers the value when the channel is open and has room; otherwise drops it. Never parks; a
  // capacity-0 channel always drops.
  void try_send(T value) const;

  // Closes once: parked senders get their values back, parked receivers are woken; buffered values
  // stay for the receivers.
  void close() const;

  bool is_closed() const { return state_->closed; }
  std::size_t capacity() const { return state_->capacity; }
  std::size_t buffered() const { return state_->buffer.size(); }
  std::size_t parked_senders() const { return state_->senders.size(); }
  std::size_t parked_receivers() const { return state_->receivers.size(); }

  friend bool operator==(const Channel& a, const Channel& b) { return a.state_ == b.state_; }

  // Sets the waiter-id counter (tests of its exhaustion only).
  void set_next_waiter_id_for_test(std::uint64_t value) const { state_->next_id = value; }

 private:
  struct WaitSlot {
    enum class Decision { Undecided, Accepted, Rejected };
    Decision decision = Decision::Undecided;
    std::optional<T> value;  // handed back when rejected
  };
  struct SenderWaiter {
    std::optional<T> value;
    Waker waker;
    std::uint64_t id;
    std::shared_ptr<WaitSlot> slot;
  };
  struct ReceiverWaiter {
    Waker waker;
    std::uint64_t id;
  };
  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    std::deque<T> buffer;
    std::deque<SenderWaiter> senders;
    std::deque<ReceiverWaiter> receivers;
    std::uint64_t next_id = 0;
    std::size_t capacity;
    bool closed = false;
    bool borrowed = false;

    std::uint64_t next_waiter_id() {
      CORVANE_CHECK(next_id != UINT64_MAX, "channel waiter id overflowed");
      return next_id++;
    }
    void collect_receivers(std::deque<Waker>& out) const {
      for (const auto& r : receivers) out.push_back(r.waker);
    }
    void remove_receiver(std::uint64_t id) {
      for (auto it = receivers.begin(); it != receivers.end(); ++it) {
        if (it->id == id) {
          receivers.erase(it);
          return;
        }
      }
    }
  };

  explicit Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;

 public:
  // The receiving end of one receive operation; dropping it while parked withdraws its registration.
  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), id_(std::exchange(other.id_, {})) {}
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() { withdraw(); }

    RecvPoll<T> poll_recv(const Waker& waker) {
      using Status = typename RecvPoll<T>::Status;
      std::deque<Waker> wake;
      RecvPoll<T> result;
      {
        State& s = *state_;
        channel_detail::Borrow borrow(s.borrowed);
        const bool available = !s.buffer.empty() || !s.senders.empty();
        if (!available && !s.closed) {
          if (id_) {
            for (auto& r : s.receivers) {
              if (r.id == *id_) r.waker = waker;
            }
          } else {
            id_ = s.next_waiter_id();
            s.receivers.push_back(ReceiverWaiter{waker, *id_});
          }
          return result;
        }
        if (id_) {
          s.remove_receiver(*id_);
          id_.reset();
        }
        if (!s.buffer.empty()) {
          result.status = Status::Value;
          result.value.emplace(std::move(s.buffer.front()));
          s.buffer.pop_front();
          if (s.capacity != 0 && !s.closed) {
            while (s.buffer.size() < s.capacity && !s.senders.empty()) {
              SenderWaiter& w = s.senders.front();
              CORVANE_CHECK(w.value.has_value(), "waiting sender must retain its value");
              s.buffer.push_back(std::move(*w.value));
              w.slot->decision = WaitSlot::Decision::Accepted;
              wake.push_back(std::move(w.waker));
              s.senders.pop_front();
            }
            if (!s.buffer.empty()) s.collect_receivers(wake);
          }
        } else if (!s.senders.empty()) {
          SenderWaiter& w = s.senders.front();
          CORVANE_CHECK(w.value.has_value(), "waiting sender must retain its value");
          result.status = Status::Value;
          result.value.emplace(std::move(*w.value));
          w.slot->decision = WaitSlot::Decision::Accepted;
          wake.push_back(std::move(w.waker));
          s.senders.pop_front();
        } else {
          result.status = Status::End;
        }
      }
      channel_detail::wake_all(wake);
      return result;
    }

    bool registered() const { return id_.has_value(); }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void withdraw() {
      if (!id_ || !state_) return;
      channel_detail::Borrow borrow(state_->borrowed);
      state_->remove_receiver(*id_);
      id_.reset();
    }

    std::shared_ptr<State> state_;
    std::optional<std::uint64_t> id_;
  };

  // One send: holds the value until it parks, then the registration and its slot. Dropping it while
  // undecided takes the value out of the channel, so it is never delivered after the sender gave up.
  class SendOperation {
   public:
    enum class Status { Pending, Accepted, Rejected };

    SendOperation(const Channel& channel, T value)
        : state_(channel.state_), value_(std::move(value)), slot_(std::make_shared<WaitSlot>()) {}
    SendOperation(const SendOperation&) = delete;
    SendOperation& operator=(const SendOperation&) = delete;
    ~SendOperation() { withdraw(); }

    Status poll_send(const Waker& waker) {
      if (slot_->decision != WaitSlot::Decision::Undecided) {
        id_.reset();
        if (slot_->decision == WaitSlot::Decision::Rejected) {
          value_ = std::move(slot_->value);
          return Status::Rejected;
        }
        return Status::Accepted;
      }
      std::deque<Waker> wake;
      Status status;
      {
        State& s = *state_;
        channel_detail::Borrow borrow(s.borrowed);
        if (id_) {
          for (auto& w : s.senders) {
            if (w.id == *id_) w.waker = waker;
          }
          return Status::Pending;
        }
        if (s.closed) return Status::Rejected;
        if (s.capacity == 0 || s.buffer.size() >= s.capacity) {
          id_ = s.next_waiter_id();
          s.senders.push_back(SenderWaiter{std::move(value_), waker, *id_, slot_});
          value_.reset();
          s.collect_receivers(wake);
          status = Status::Pending;
        } else {
          s.buffer.push_back(std::move(*value_));
          value_.reset();
          s.collect_receivers(wake);
          status = Status::Accepted;
        }
      }
      channel_detail::wake_all(wake);
      return status;
    }

    // The value handed back by a rejection, or taken back by `withdraw`.
    std::optional<T>& value() { return value_; }

    // Takes a parked, undecided send out of the channel and gives its value back.
    void withdraw() {
      if (!id_) return;
      if (slot_->decision == WaitSlot::Decision::Undecided) {
        State& s = *state_;
        channel_detail::Borrow borrow(s.borrowed);
        for (auto it = s.senders.begin(); it != s.senders.end(); ++it) {
          if (it->id == *id_) {
            value_ = std::move(it->value);
            s.senders.erase(it);
            break;
          }
        }
      } else if (slot_->decision == WaitSlot::Decision::Rejected) {
        value_ = std::move(slot_->value);
      }
      id_.reset();
    }

   private:
    std::shared_ptr<State> state_;
    std::optional<T> value_;
    std::shared_ptr<WaitSlot> slot_;
    std::optional<std::uint64_t> id_;
  };
};

template <typename T>
void Channel<T>::try_send(T value) const {
  std::deque<Waker> wake;
  {
    State& s = *state_;
    channel_detail::Borrow borrow(s.borrowed);
    if (s.closed || s.capacity == 0 || s.buffer.size() >= s.capacity) return;
    s.buffer.push_back(std::move(value));
    s.collect_receivers(wake);
  }
  channel_detail::wake_all(wake);
}

template <typename T>
void Channel<T>::close() const {
  std::deque<Waker> wake;
  {
    State& s = *state_;
    channel_detail::Borrow borrow(s.borrowed);
    if (s.closed) return;
    s.closed = true;
    for (auto& w : s.senders) {
      w.slot->decision = WaitSlot::Decision::Rejected;
      w.slot->value = std::move(w.value);
      wake.push_back(std::move(w.waker));
    }
    s.senders.clear();
    s.collect_receivers(wake);
    s.receivers.clear();
  }
  channel_detail::wake_all(wake);
}

template <typename T>
boost::asio::awaitable<SendResult<T>> Channel<T>::send(T value) const {
  SendOperation op(*this, std::move(value));
  std::shared_ptr<Parker> parker;
  Waker waker;
  for (;;) {
    if (!parker) {
      parker = std::make_shared<Parker>();
      waker = parker;
    }
    switch (op.poll_send(waker)) {
      case SendOperation::Status::Accepted:
        co_return SendResult<T>{};
      case SendOperation::Status::Rejected:
        co_return tl::unexpected(SendError<T>{SendFailure::Closed, std::move(*op.value())});
      case SendOperation::Status::Pending:
        break;
    }
    co_await parker->park();
  }
}

template <typename T>
boost::asio::awaitable<std::optional<T>> Channel<T>::recv() const {
  Receiver receiver = subscribe();
  std::shared_ptr<Parker> parker = std::make_shared<Parker>();
  const Waker waker = parker;
  for (;;) {
    RecvPoll<T> polled = receiver.poll_recv(waker);
    if (polled.status == RecvPoll<T>::Status::Value) co_return std::move(polled.value);
    if (polled.status == RecvPoll<T>::Status::End) co_return std::nullopt;
    co_await parker->park();
  }
}

}  // namespace corvane
