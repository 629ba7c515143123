// The box a text takes on a canvas, turned as a slanted chart name is, and
// whether two such boxes meet.  Header only; it knows nothing of Tk: the
// caller gives the text's measured width and line height.
#pragma once

#include <array>
#include <cmath>
#include <string_view>

namespace velkor::testing {

// A text `w` wide and `h` high (its line height) whose anchor point (x, y)
// is its top middle ("n") or top right corner ("ne"), turned `degrees`
// counter-clockwise about that point, as Tk turns an angled text.
struct TextBox {
  double x, y, w, h, degrees;

  TextBox(double x_, double y_, double w_, double h_, double degrees_, std::string_view anchor)
      : x(anchor == "n" ? x_ + w_ / 2 : x_), y(y_), w(w_), h(h_), degrees(degrees_) {}

  double cos() const { return std::cos(degrees * std::acos(-1.0) / 180); }
  double sin() const { return std::sin(degrees * std::acos(-1.0) / 180); }
  // The corners on the canvas: top right, top left, bottom left, bottom right.
  std::array<double, 4> xs() const { return {x, x - w * cos(), x - w * cos() + h * sin(), x + h * sin()}; }
  std::array<double, 4> ys() const { return {y, y + w * sin(), y + w * sin() + h * cos(), y + h * cos()}; }

  // Whether two boxes turned alike share any area: their spans along the
  // slant and across it both overlap.
  bool meets(const TextBox& o) const {
    double c = cos(), s = sin();
    double along = x * c - y * s, across = x * s + y * c;
    double o_along = o.x * c - o.y * s, o_across = o.x * s + o.y * c;
    return along - w < o_along && o_along - o.w < along && across < o_across + o.h && o_across < across + h;
  }
};

}  // namespace velkor::testing
