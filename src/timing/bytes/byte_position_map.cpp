/*
 * Tracks which original bytes survive as ranges are cut out, using a tree of segments held in one
 * vector and linked by index. A removal splits the tree at both ends of the range and merges the
 * outer parts; a lookup walks down from the root by the byte counts of the subtrees. Those counts
 * must be refreshed with update() after a node's length or children change, children before
 * parents.
 */
#include "timing/bytes/byte_position_map.h"

#include <cassert>

namespace pacenet::timing {

BytePositionMap::BytePositionMap(std::size_t size) { reset(size); }

void BytePositionMap::reset(std::size_t size) {
  // Clearing makes every node index stale, so the root has to be reset along with it.
  nodes_.clear();
  root_ = kNil;
  if (size > 0) root_ = make(0, size);
}

std::size_t BytePositionMap::size() const { return total(root_); }

std::uint32_t BytePositionMap::make(std::size_t first, std::size_t length) {
  seed_ ^= seed_ << 13;  // xorshift: the priorities only need to look random
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  // The push may move the vector, so a Node reference held across make() would dangle; indices
  // stay valid.
  nodes_.push_back({first, length, length, seed_});
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void BytePositionMap::update(std::uint32_t node) {
  Node& n = nodes_[node];
  n.total = n.length + total(n.left) + total(n.right);
}

std::size_t BytePositionMap::original(std::size_t position) const {
  assert(position < size());
  std::uint32_t node = root_;
  for (;;) {
    const Node& n = nodes_[node];
    const std::size_t left = total(n.left);
    if (position < left) {
      node = n.left;
    } else if (position < left + n.length) {
      return n.first + (position - left);
    } else {
      // The position becomes relative to the right subtree by dropping the bytes that lie before
      // it.
      position -= left + n.length;
      node = n.right;
    }
  }
}

void BytePositionMap::split(std::uint32_t node, std::size_t count, std::uint32_t& before,
                            std::uint32_t& after) {
  if (node == kNil) {
    before = after = kNil;
    return;
  }
  const std::size_t left = total(nodes_[node].left);
  // Through locals: a split may add a node, which moves nodes_.
  std::uint32_t a = kNil;
  std::uint32_t b = kNil;
  // A cut exactly on either edge of this segment goes to a child, so neither half of a divided
  // segment is ever empty.
  if (count <= left) {
    split(nodes_[node].left, count, a, b);
    nodes_[node].left = b;
    update(node);
    before = a;
    after = node;
  } else if (count >= left + nodes_[node].length) {
    split(nodes_[node].right, count - left - nodes_[node].length, a, b);
    nodes_[node].right = a;
    update(node);
    before = node;
    after = b;
  } else {
    // The cut falls inside this node's segment: its tail becomes a node of its own.
    const std::size_t keep = count - left;
    // The tail is made while the node still has its full length. Cutting 10 bytes from 0 at 2
    // leaves {0, 2} and makes {2, 8}.
    const std::uint32_t tail = make(nodes_[node].first + keep, nodes_[node].length - keep);
    nodes_[tail].right = nodes_[node].right;
    update(tail);
    nodes_[node].length = keep;
    nodes_[node].right = kNil;
    update(node);
    before = node;
    after = tail;
  }
}

// Joins two trees, with all bytes of a ahead of those of b. The root with the higher priority
// stays on top, and the other tree is merged into its facing side, which keeps the order.
std::uint32_t BytePositionMap::merge(std::uint32_t a, std::uint32_t b) {
  if (a == kNil) return b;
  if (b == kNil) return a;
  if (nodes_[a].priority > nodes_[b].priority) {
    const std::uint32_t right = merge(nodes_[a].right, b);
    nodes_[a].right = right;
    update(a);
    return a;
  }
  const std::uint32_t left = merge(a, nodes_[b].left);
  nodes_[b].left = left;
  update(b);
  return b;
}

void BytePositionMap::remove(std::size_t start, std::size_t end) {
  assert(start <= end && end <= size());
  if (start == end) return;
  std::uint32_t front = kNil;
  std::uint32_t rest = kNil;
  std::uint32_t gone = kNil;
  std::uint32_t back = kNil;
  split(root_, start, front, rest);
  // The second cut counts from `start`, as the front is already split off. Removing [2, 5) from 10
  // fresh bytes keeps 0-1 and 5-9, so original(2) is then 5. The nodes in `gone` are unlinked but
  // stay in the vector until reset().
  split(rest, end - start, gone, back);
  root_ = merge(front, back);
}

}  // namespace pacenet::timing
