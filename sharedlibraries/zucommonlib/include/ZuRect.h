// A rectangle in pixels; right and bottom are exclusive.
#pragma once

#include <cstdint>

struct ZuRect {
  ZuRect() = default;
  ZuRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  bool IsZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
