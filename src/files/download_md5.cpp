/*
 * Hashes the bodies of several downloads together, one piece of each per round. Streams queue full
 * pieces, and whichever download thread finds the lanes full, its own queue full or its stream
 * ending runs a round. The mutex guards the queues and spare pieces but is released while hashing;
 * meanwhile held_ reserves a stream's state for that round, and released_ wakes those waiting for
 * it.
 */
#include "files/download_md5.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zandrel::files {

namespace {

constexpr size_t kLanes = Md5Lanes::kLanes;
constexpr size_t kBlock = Md5Lanes::kBlock;
// Full pieces end on a block boundary, so between pieces a stream carries only its state and byte
// count.
static_assert(DownloadMd5::kPieceBytes % kBlock == 0);
// Below this many streams side by side, one lane at a time is faster than the vector unit.
constexpr size_t kMinSideBySide = 3;
// The spare pieces kept while no stream is open.
constexpr size_t kIdleSpares = kLanes;

}  // namespace

void DownloadMd5::PieceFree::operator()(uint8_t* piece) const {
  ::operator delete[](piece, std::align_val_t{kPieceAlignment});
}

DownloadMd5::Piece DownloadMd5::NewPiece() {
  return Piece(new (std::align_val_t{kPieceAlignment}) uint8_t[kPieceBytes]);
}

DownloadMd5::DownloadMd5() : unit_(Md5Lanes::Best()) {}

DownloadMd5::~DownloadMd5() = default;

std::unique_ptr<DownloadMd5::Stream> DownloadMd5::Open() {
  std::unique_ptr<Stream> stream(new Stream(this));
  std::lock_guard lock(mutex_);
  streams_.push_back(stream.get());
  return stream;
}

void DownloadMd5::Recycle(Piece piece) {
  if (!piece) return;
  std::lock_guard lock(mutex_);
  spares_.push_back(std::move(piece));
}

size_t DownloadMd5::ReadyStreams() const {
  return static_cast<size_t>(std::count_if(streams_.begin(), streams_.end(), [](const Stream* s) {
    return !s->held_ && !s->waiting_.empty();
  }));
}

void DownloadMd5::Round(Stream* first) {
  Stream* group[kLanes];
  Piece pieces[kLanes];
  size_t count = 0;
  {
    std::unique_lock lock(mutex_);
    if (first != nullptr) {
      released_.wait(lock, [first] { return !first->held_; });
      // During the wait another round may have hashed the last piece; the caller's loop then looks
      // again.
      if (first->waiting_.empty()) return;
      group[count++] = first;
    }
    Stream* others[kLanes];
    size_t found = 0;
    for (Stream* s : streams_) {
      if (s == first || s->held_ || s->waiting_.empty()) continue;
      // The kLanes - count streams with the most waiting, kept in order.
      size_t at = found < kLanes - count ? found++ : kLanes - count;
      // Insertion into a list sorted by falling queue length. With room for two, lengths 3 and 1
      // and a new stream of 2, the 1 drops out and 3, 2 remain; on a tie the earlier stream stays
      // ahead.
      while (at > 0 && others[at - 1]->waiting_.size() < s->waiting_.size()) {
        if (at < kLanes - count) others[at] = others[at - 1];
        --at;
      }
      if (at < kLanes - count) others[at] = s;
    }
    for (size_t i = 0; i < found; ++i) group[count++] = others[i];
    for (size_t i = 0; i < count; ++i) {
      group[i]->held_ = true;
      pieces[i] = std::move(group[i]->waiting_.front());
      group[i]->waiting_.pop_front();
    }
  }
  // Add lets go of the mutex before its round, so other threads may have taken all the ready
  // pieces by now.
  if (count == 0) return;
  Md5Lanes md5(unit_);
  for (size_t i = 0; i < count; ++i) md5.Load(i, group[i]->state_);
  constexpr size_t kBlocks = kPieceBytes / kBlock;
  if (count >= kMinSideBySide) {
    // Lanes without a stream read the first one's bytes; their results are not kept.
    const uint8_t* data[kLanes];
    for (size_t i = 0; i < kLanes; ++i) data[i] = pieces[i < count ? i : 0].get();
    md5.Compress(data, kBlocks);
  } else {
    for (size_t i = 0; i < count; ++i) md5.CompressOne(i, pieces[i].get(), kBlocks);
  }
  for (size_t i = 0; i < count; ++i) {
    group[i]->state_ = md5.Save(i);
    group[i]->hashed_ += kPieceBytes;
  }
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count; ++i) {
      group[i]->held_ = false;
      spares_.push_back(std::move(pieces[i]));
    }
  }
  // Waiters watch different streams, so waking just one could pick a thread whose stream is still
  // held.
  released_.notify_all();
}

void DownloadMd5::Close(Stream* stream) {
  std::unique_lock lock(mutex_);
  // A round still writes to a stream it holds, so the stream must not be destroyed before it is
  // let go.
  released_.wait(lock, [stream] { return !stream->held_; });
  std::erase(streams_, stream);
  for (auto& piece : stream->waiting_) spares_.push_back(std::move(piece));
  stream->waiting_.clear();
  if (streams_.empty() && spares_.size() > kIdleSpares) spares_.resize(kIdleSpares);
}

DownloadMd5::Stream::~Stream() { owner_->Close(this); }

DownloadMd5::Piece DownloadMd5::Stream::Take() {
  for (;;) {
    {
      std::lock_guard lock(owner_->mutex_);
      // Only the stream's own thread adds pieces, so once there is room it stays. With no spare,
      // the break leads to an allocation outside the lock.
      if (waiting_.size() < kMaxWaiting) {
        if (owner_->spares_.empty()) break;
        Piece piece = std::move(owner_->spares_.back());
        owner_->spares_.pop_back();
        return piece;
      }
    }
    owner_->Round(this);
  }
  return NewPiece();
}

void DownloadMd5::Stream::Add(Piece piece) {
  bool full;
  {
    std::lock_guard lock(owner_->mutex_);
    waiting_.push_back(std::move(piece));
    full = owner_->ReadyStreams() >= kLanes;
  }
  if (full) owner_->Round(nullptr);
}

std::string DownloadMd5::Stream::Finish(const uint8_t* tail, size_t size) {
  for (;;) {
    {
      std::unique_lock lock(owner_->mutex_);
      // An empty queue alone is not enough: the last piece may still be in a round, with state_
      // not yet up to date.
      owner_->released_.wait(lock, [this] { return !held_; });
      // Nothing waits, so no round takes the stream any more.
      if (waiting_.empty()) break;
    }
    owner_->Round(this);
  }
  Md5Lanes md5(owner_->unit_);
  md5.Load(0, state_);
  size_t whole = size / kBlock * kBlock;
  md5.CompressOne(0, tail, whole / kBlock);
  uint8_t last[2 * kBlock];
  size_t rest = size - whole;
  std::memcpy(last, tail + whole, rest);
  // The padding needs the length of the whole body, not just the tail. With MD5's 64-byte blocks,
  // a rest of 8 pads to 64 bytes, but 60 leaves no room for the length and pads to 128, hence two
  // blocks.
  size_t padded = rest + Md5Lanes::Pad(last + rest, hashed_ + size);
  md5.CompressOne(0, last, padded / kBlock);
  hashed_ += size;
  state_ = md5.Save(0);
  return md5.HexDigest(0);
}

}  // namespace zandrel::files
