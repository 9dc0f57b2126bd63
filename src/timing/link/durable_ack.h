#pragma once
// DurableAck: the acknowledgement of one frame whose contents must be durable before the timing
// system hears that they arrived. The session message listener makes one (through its
// AckSequencer) for every frame that carries link data and hands it on with the frame's event;
// whoever keeps part of that data takes a Part, and the acknowledgement is settled once the
// event's handler has run (handled()) and every Part is done:
//   - all done:  the acknowledgement may go out (in frame order, see AckSequencer);
//   - any fail:  it is withheld, and so is every later one of that connection, so that a device
//                that resends what was not acknowledged sends this frame again.
// An ack whose handler never ran (its event was dropped) or whose Part was destroyed without
// done() counts as failed: losing track of it never acknowledges anything.
//
// Thread-safety: every operation may be called from any thread; the settle callback runs once,
// on the thread that closed the last open part (or destroyed the ack), with no lock held.
//
// Always made with std::make_shared: Parts keep their ack alive.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pacenet::timing {

class DurableAck : public std::enable_shared_from_this<DurableAck> {
 public:
  // Called once with none (durable) or the first failure's reason.
  using Settle = std::function<void(std::optional<std::string> failure)>;

  // One part is open from the start: the handler's (closed by handled() or fail()).
  explicit DurableAck(Settle settle) : settle_(std::move(settle)) {}
  // Settles with a failure when the handler's part is still open.
  ~DurableAck();
  DurableAck(const DurableAck&) = delete;
  DurableAck& operator=(const DurableAck&) = delete;

  // One piece of the frame's data that is on its way to the store. Move-only; destroying an
  // open Part fails the ack.
  class Part {
   public:
    Part() = default;
    Part(Part&& other) noexcept = default;
    Part& operator=(Part&& other) noexcept;
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    ~Part() { fail("its data was dropped before it was stored"); }

    // The piece is committed. Only the first of done()/fail() counts.
    void done();
    void fail(const std::string& reason);
    bool open() const { return owner_ != nullptr; }

   private:
    friend class DurableAck;
    explicit Part(std::shared_ptr<DurableAck> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<DurableAck> owner_;
  };

  // Opens one more part. After the ack has settled the Part is empty (its outcome is moot).
  Part part();
  // The handler has run and has taken a Part for everything it kept.
  void handled();
  // Fails the ack now (the handler could not hand its data on).
  void fail(const std::string& reason);
  bool settled() const;

 private:
  void close_one(std::optional<std::string> failure, bool handler);

  const Settle settle_;
  mutable std::mutex mutex_;
  int open_ = 1;                        // guarded by mutex_
  bool handler_open_ = true;            // guarded by mutex_
  bool settled_ = false;                // guarded by mutex_
  std::optional<std::string> failure_;  // guarded by mutex_; the first failure
};

}  // namespace pacenet::timing
