#include "read_ahead.hpp"

#include <utility>

namespace quorvane::db {
namespace {

// A batch ends at whichever comes first: a bound on rows brings the first batch soon, one on bytes
// keeps a batch of long values from growing without end.
constexpr size_t kBatchRows = 1024;
constexpr size_t kBatchBytes = size_t{1} << 20;

}  // namespace

void RowBatch::clear() noexcept {
  bytes_.clear();
  cells_.clear();
  rows_ = 0;
}

void RowBatch::add_row(const RowSet& rows, const std::vector<size_t>& columns) {
  const size_t before = cells_.size();
  try {
    for (const size_t column : columns) {
      const std::optional<std::string_view> value = rows.view(column);
      if (!value) {
        cells_.push_back({0, kNull});
      } else {
        cells_.push_back({bytes_.size(), value->size()});
        bytes_.append(*value);
      }
    }
  } catch (...) {
    cells_.resize(before);  // a row is in the batch whole or not at all
    throw;
  }
  ++rows_;
}

ReadAhead::ReadAhead(RowSet& rows, std::vector<size_t> columns) : columns_(std::move(columns)) {
  for (RowBatch& batch : slots_) {
    batch.width_ = columns_.size();
    batch.cells_.reserve(kBatchRows * batch.width_);
  }
  reader_ = std::thread([this, &rows] { read(rows); });
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

const RowBatch* ReadAhead::next() {
  std::unique_lock lock(mutex_);
  if (held_) {
    held_ = false;  // the caller is done with it: its slot can be filled again
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return read_ > taken_ || finished_; });
  if (read_ > taken_) {
    held_ = true;
    return &slots_[taken_++ % kSlots];
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return nullptr;
}

void ReadAhead::read(RowSet& rows) {
  for (bool more = true; more;) {
    RowBatch* batch = free_slot();
    if (!batch) return;
    std::exception_ptr failure;
    try {
      more = fill(*batch, rows);
    } catch (...) {
      failure = std::current_exception();
      more = false;
    }
    publish(*batch, more, failure);
  }
}

// The slot after the last filled one, once neither a batch waiting for the caller nor the one it
// reads is in it; nullptr when the ReadAhead is ending.
RowBatch* ReadAhead::free_slot() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || read_ - taken_ + held_ < kSlots; });
  return stopping_ ? nullptr : &slots_[read_ % kSlots];
}

// Fills the batch from the current row on; false when the rows ended.
bool ReadAhead::fill(RowBatch& batch, RowSet& rows) {
  batch.clear();
  while (!rows.at_end()) {
    if (batch.rows() == kBatchRows || batch.bytes_.size() >= kBatchBytes) return true;
    batch.add_row(rows, columns_);
    rows.move_next();
  }
  return false;
}

// Hands the batch to next(), with the rows it holds even when reading failed after them, so the
// caller sees every row read before the failure, and then the failure.
void ReadAhead::publish(const RowBatch& batch, bool more, std::exception_ptr failure) {
  {
    const std::lock_guard lock(mutex_);
    if (batch.rows() > 0) ++read_;
    finished_ = !more;
    failure_ = std::move(failure);
  }
  changed_.notify_all();
}

}  // namespace quorvane::db
