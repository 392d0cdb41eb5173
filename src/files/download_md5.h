#pragma once
// The MD5 of the downloads in flight, hashed side by side in the vector lanes of Md5Lanes. One
// MD5 is a single chain of dependent steps (at most about 0.77 GB/s on a core); eight side by
// side go about three times as fast. Each download hands over its body in pieces of
// kPieceBytes, the pieces it has just written to the disk, and goes on in a fresh one; a
// piece waits until it can go through the lanes beside the pieces of other downloads. The
// digest is always that of the bytes handed over, in their order, and no more than
// kMaxWaiting pieces of a download are ever held back.
//
// Threads: each Stream belongs to one thread (its download's); any of them may hash the
// waiting pieces of others beside its own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/md5_lanes.h"

namespace zandrel::files {

class DownloadMd5 {
 public:
  class Stream;

  // The bytes of a piece, and the alignment of its memory (which writes past the page cache
  // need).
  static constexpr size_t kPieceBytes = 256 * 1024;
  static constexpr size_t kPieceAlignment = 4096;
  // The pieces of one stream that may wait; at more, its thread hashes first.
  static constexpr size_t kMaxWaiting = 4;

  struct PieceFree {
    void operator()(uint8_t* piece) const;
  };
  using Piece = std::unique_ptr<uint8_t[], PieceFree>;
  // A piece of memory of kPieceBytes, aligned to kPieceAlignment, for any use.
  static Piece NewPiece();

  // Whether this machine can run it; when not, nothing else here may be called.
  static bool Available() { return Md5Lanes::Available(); }

  DownloadMd5();
  // Every stream must have been destroyed before.
  ~DownloadMd5();
  DownloadMd5(const DownloadMd5&) = delete;
  DownloadMd5& operator=(const DownloadMd5&) = delete;

  // Starts a stream; it must not outlive this object.
  std::unique_ptr<Stream> Open();
  // Takes back a piece that is no longer used, for later streams.
  void Recycle(Piece piece);

 private:
  friend class Stream;

  // Hashes one waiting piece of each of up to kLanes streams side by side: of `first` when
  // given (once no other thread hashes it), and of those with the most pieces waiting.
  void Round(Stream* first);
  // Streams with a piece waiting that no round holds; mutex_ held.
  size_t ReadyStreams() const;
  void Close(Stream* stream);

  const Md5Lanes::Unit unit_;
  std::mutex mutex_;
  std::condition_variable released_;  // a round let its streams go
  std::vector<Stream*> streams_;      // guarded by mutex_
  std::vector<Piece> spares_;         // guarded by mutex_
};

class DownloadMd5::Stream {
 public:
  // Drops the pieces still waiting (the digest is not wanted).
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A piece to fill with the stream's next kPieceBytes bytes. While kMaxWaiting of its pieces
  // wait, it hashes them first, beside others'.
  Piece Take();
  // Hands over a piece filled with the stream's next kPieceBytes bytes.
  void Add(Piece piece);
  // Ends the stream with its last `size` bytes at `tail` (fewer than kPieceBytes, not handed
  // over): the digest of all its bytes, 32 lower-case hex digits. Called once.
  std::string Finish(const uint8_t* tail, size_t size);

 private:
  friend class DownloadMd5;
  explicit Stream(DownloadMd5* owner) : owner_(owner) {}

  DownloadMd5* const owner_;
  std::deque<Piece> waiting_;  // guarded by the owner's mutex
  bool held_ = false;          // a round hashes one of its pieces; guarded by the owner's mutex
  // Whoever holds the stream uses these: a round, or its own thread while no round does.
  Md5Lanes::State state_ = Md5Lanes::Initial();
  uint64_t hashed_ = 0;
};

}  // namespace zandrel::files
