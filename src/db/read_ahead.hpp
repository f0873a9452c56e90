// Reads a row set on a thread of its own, a batch of rows at a time, while the caller works on the
// rows read before: an export that writes every row into a long reply spends about as long writing
// as the engine spends reading them, and the two now overlap.
//
// A batch holds copies of the values (one buffer for a batch), since the engine's own bytes last
// only until its next row; a few batches are in use at once and are used again, so reading ahead
// holds a few megabytes however many rows there are.
//
// Thread-safety: from the constructor until the destructor returns, the row set and its
// connection belong to the reading thread, and the caller must not touch them; next() and the
// batches it returns belong to the thread that made the ReadAhead.
#pragma once

#include "database.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvane::db {

// Rows of the chosen columns, copied.
class RowBatch {
 public:
  size_t rows() const noexcept { return rows_; }
  // Row r's value of the c-th chosen column; std::nullopt for NULL.
  std::optional<std::string_view> value(size_t r, size_t c) const noexcept {
    const Cell& cell = cells_[r * width_ + c];
    if (cell.size == kNull) return std::nullopt;
    return std::string_view(bytes_.data() + cell.offset, cell.size);
  }

 private:
  friend class ReadAhead;
  static constexpr size_t kNull = static_cast<size_t>(-1);
  struct Cell {
    size_t offset;
    size_t size;  // kNull for NULL
  };

  void clear() noexcept;
  // Adds the current row of rows, its chosen columns.
  void add_row(const RowSet& rows, const std::vector<size_t>& columns);

  size_t width_ = 0;
  size_t rows_ = 0;
  std::string bytes_;
  std::vector<Cell> cells_;
};

class ReadAhead {
 public:
  // Starts reading rows from its current row on, the given columns of each, in that order.
  ReadAhead(RowSet& rows, std::vector<size_t> columns);
  // Stops the reading, once the batch being filled is full, and waits for it.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next batch, valid until the next call; nullptr after the last row. A failure to read
  // (quorvane::Error or any other exception) is thrown here, after the rows read before it.
  const RowBatch* next();

 private:
  static constexpr size_t kSlots = 4;

  void read(RowSet& rows);
  RowBatch* free_slot();
  bool fill(RowBatch& batch, RowSet& rows);
  void publish(const RowBatch& batch, bool more, std::exception_ptr failure);

  const std::vector<size_t> columns_;
  std::array<RowBatch, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t read_ = 0;    // batches the reader has filled
  size_t taken_ = 0;   // batches next() has handed out
  bool held_ = false;  // the caller still reads slot (taken_ - 1)
  bool finished_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread reader_;
};

}  // namespace quorvane::db
