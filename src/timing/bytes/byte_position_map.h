#pragma once
// BytePositionMap: where each byte still in a buffer stood when the map was made, while ranges
// are cut out of the buffer anywhere. The decoder uses it to hand out the frames of one read in
// the order in which their bytes arrived, although its parsers cut them out in another order.
//
// The live bytes are kept as segments of the original positions in a treap ordered by position
// (each node knows how many live bytes its subtree holds), so original() and remove() cost
// O(log n) in the number of cuts, whatever their order.
//
// Thread-safety: one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pacenet::timing {

class BytePositionMap final {
 public:
  // A buffer of `size` bytes, each at its own position.
  explicit BytePositionMap(std::size_t size = 0);

  // Starts again with `size` bytes, each at its own position (the memory is kept).
  void reset(std::size_t size);
  std::size_t size() const;
  // The original position of the byte now at `position`. REQUIRES: position < size().
  std::size_t original(std::size_t position) const;
  // The bytes now at [start, end) are gone; later bytes move down. REQUIRES: start <= end <=
  // size().
  void remove(std::size_t start, std::size_t end);

 private:
  static constexpr std::uint32_t kNil = static_cast<std::uint32_t>(-1);
  struct Node {
    std::size_t first;   // original position of the segment's first byte
    std::size_t length;  // bytes in the segment
    std::size_t total;   // bytes in the subtree
    std::uint32_t priority;
    std::uint32_t left = kNil;
    std::uint32_t right = kNil;
  };

  std::size_t total(std::uint32_t node) const { return node == kNil ? 0 : nodes_[node].total; }
  void update(std::uint32_t node);
  std::uint32_t make(std::size_t first, std::size_t length);
  // Splits `node` into its first `count` bytes and the rest.
  void split(std::uint32_t node, std::size_t count, std::uint32_t& before, std::uint32_t& after);
  std::uint32_t merge(std::uint32_t a, std::uint32_t b);

  std::vector<Node> nodes_;
  std::uint32_t root_ = kNil;
  std::uint32_t seed_ = 0x9E3779B9u;
};

}  // namespace pacenet::timing
