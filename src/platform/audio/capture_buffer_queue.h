// The queue of buffers a capture device fills, the same on every system: buffers are filled in
// whole frames and in queue order, full ones come back, the one being filled is handed over as
// sound comes in, and a stop of the device's own (Fail) or a Reset hands back every queued buffer
// in order. Free of any system's headers; the devices (and the fake) differ only in where the
// sound comes from and on which thread.
//
// Locking: the queue has one mutex of its own, which guards everything in it (the buffers, the
// open / filling / failed states, the hand-over mark, the captured count, the format). Every
// member takes it and returns with it released; none calls out. What a call takes out of the
// queue comes back as a CaptureHandout, which the device delivers after the call, with the
// queue's mutex released, so a callback can queue a buffer again (Add).
//
// What the queue cannot do is keep two hand-outs apart: the device delivers one hand-out
// completely before it makes the next, so the buffers come back in queue order. Each device
// makes sure of that its own way (its one capturing thread plus a lock that Reset takes too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/audio/capture_device.h"

namespace vt::audio {

// Buffers and notices taken out of a queue, to be delivered in this order.
struct CaptureHandout {
  std::vector<CaptureBuffer*> buffers;  // come back (kData), in queue order
  CaptureBuffer* progress = nullptr;    // then handed over (kProgress); it stays queued
  std::optional<CaptureNotice> notice;  // then kFailed or kInputLost

  // Calls `callback` with each of them in order. Call it without the queue's mutex.
  void DeliverTo(const CaptureCallback& callback) const;
};

class CaptureBufferQueue {
 public:
  // A new take in `format`: open, neither filling nor failed, nothing captured yet.
  void Open(const CaptureFormat& format);
  // Closed: drops any buffer still queued without a notice (a device's teardown).
  void Close();

  // AddBuffer of the device contract: the buffer goes at the end with bytes_recorded set to 0.
  // Fails when closed (bad_file_descriptor) or failed (connection_aborted).
  std::error_code Add(CaptureBuffer* buffer);
  // Start and Stop of the device contract: whether sound goes into the buffers.
  std::error_code Start();
  std::error_code Stop();

  // Sound from the source: while filling, `nbytes` bytes go into the queued buffers in order, in
  // whole frames; a null `data` is silence. Bytes that find no queued buffer are dropped and not
  // counted. Hands out the buffers that got full, then the one being filled when it has taken
  // HandOverBytes() or more since it was last handed over.
  CaptureHandout Fill(const std::uint8_t* data, std::size_t nbytes);
  // Hands over the buffer being filled now, whatever it holds (when filling).
  CaptureHandout HandOverNow();
  // Reset: stops filling and hands out every queued buffer in queue order.
  CaptureHandout TakeAll();
  // The device stopped on its own (`why`: kFailed or kInputLost): it is failed, every queued
  // buffer is handed out, then `why`. Hands out nothing when closed or failed already.
  CaptureHandout Fail(CaptureNotice why);

  bool IsOpen() const;
  bool IsFilling() const;
  std::size_t Size() const;
  // Frames written into buffers since Open (CaptureDevice::FramesCaptured).
  std::uint64_t FramesCaptured() const;

 private:
  // Both with mutex_ held: the front buffer into `out` as handed over; every queued buffer into
  // `out`, filling stopped.
  void HandOverFront(CaptureHandout* out);
  void TakeQueue(CaptureHandout* out);

  mutable std::mutex mutex_;
  CaptureFormat format_;              // guarded by mutex_
  std::deque<CaptureBuffer*> queue_;  // guarded by mutex_
  bool open_ = false;                 // guarded by mutex_
  bool filling_ = false;              // guarded by mutex_: from Start to Stop or Reset
  bool failed_ = false;               // guarded by mutex_
  std::uint32_t front_handed_ = 0;    // guarded by mutex_: bytes of the front buffer handed
                                      // over so far
  std::uint64_t bytes_captured_ = 0;  // guarded by mutex_
};

}  // namespace vt::audio
