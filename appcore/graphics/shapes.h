// Shapes: lines and rules, rectangles and circles around a body, polygons, and a block whose
// body is recoloured with a linear gradient. Positions are window-local; colours are packed RGBA.
//   ui::Rule({.size = {40, 0}, .color = brand, .thickness = 3, .alignment = ImVec2(0.5f, 0.5f)});
//   ui::RectShape({.size = {14, 14}, .rounding = 4, .fillColor = fill}, [&] { DrawTick(); });
//   ui::GradientBlock({.startColor = top, .endColor = bottom}, [&] { DrawBackground(); });
#pragma once

#include <imgui.h>

#include <optional>
#include <span>
#include <string_view>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"

namespace quor::appcore::ui {

// The settings of the button box a shape lays itself out with (see ButtonDescriptor).
struct ButtonSettings {
  std::optional<std::string_view> label{};
  int itemFlags = 0;
  std::optional<ImVec2> alignment{};
  const std::optional<ImGuiID>* explicitId = nullptr;
  FunctionRef<void()> onHover{};
  FunctionRef<void()> onLeave{};
  FunctionRef<void()> onClick{};
  ImGuiHoveredFlags hoverFlags = 0;
};

struct LineDescriptor {
  // Default: the cursor.
  std::optional<ImVec2> position{};
  // The end point relative to the start.
  ImVec2 size{};
  ImU32 color = 0;
  float thickness = 1.0f;
  // Off: floor(thickness) one-pixel lines side by side, sharp on the pixel grid.
  bool smooth = true;
};
// Draws only; takes no layout item.
void Line(const LineDescriptor& descriptor);

struct RuleDescriptor {
  std::optional<ImVec2> position{};
  // One of the two is 0 for a horizontal or a vertical rule.
  ImVec2 size{};
  ImU32 color = 0;
  float thickness = 1.0f;
  bool smooth = true;
  // Places the rule's box at (content region maximum - box) * alignment.
  std::optional<ImVec2> alignment{};
};
// A line in an item box of its length and thickness.
void Rule(const RuleDescriptor& descriptor);

struct RectShapeDescriptor {
  ImVec2 size{};
  // Default: the cursor.
  std::optional<ImVec2> position{};
  // The rectangle starts this much (left, top) before the position.
  Padding padding{};
  float borderThickness = 0.0f;
  float rounding = 0.0f;
  std::optional<ImU32> borderColor{};
  std::optional<ImU32> fillColor{};
  ButtonSettings button{};
};
// A filled and/or bordered rectangle in a button box of the size, then the body at the position.
void RectShape(const RectShapeDescriptor& descriptor, Body body);

struct FrameDescriptor {
  ImVec2 position{};
  ImVec2 size{};
  ImU32 fillColor = 0;
  float rounding = 0.0f;
};
// A filled rectangle at the position with the body over it, as one item.
void Frame(const FrameDescriptor& descriptor, Body body);

struct CircleShapeDescriptor {
  ButtonSettings button{};
  std::optional<ImVec2> position{};
  float radius = 0.0f;
  // Default: 2 radius square.
  std::optional<ImVec2> itemSize{};
  int segments = 512;
  // Above 0 the circle is drawn only with a border colour: filled and stroked at radius less
  // half the thickness.
  float borderThickness = 0.0f;
  // Window-local; default: the box's top-left plus the radius, floored to whole pixels.
  std::optional<ImVec2> centre{};
  std::optional<ImU32> borderColor{};
  std::optional<ImU32> fillColor{};
};
void CircleShape(const CircleShapeDescriptor& descriptor, Body body);

struct PolygonDescriptor {
  // Window-local; drawn on pixel centres.
  std::span<const ImVec2> points{};
  float thickness = 1.0f;
  std::optional<ImU32> outlineColor{};
  // The polygon must be convex to be filled.
  std::optional<ImU32> fillColor{};
  bool closed = false;
};
// Draws only; takes no layout item.
void Polygon(const PolygonDescriptor& descriptor);

struct GradientBlockDescriptor {
  ImU32 startColor = 0;
  ImU32 endColor = 0;
  // Default: the cursor.
  std::optional<ImVec2> position{};
  // Window-local. Without it the gradient runs down the body's height, skewed by the angle.
  std::optional<ImVec2> endPoint{};
  // Radians from the vertical.
  std::optional<float> angle{};
};
// Draws the body, then gives every vertex it added the colour of its place along the line from
// the start to the end point: the start colour before it, the end colour beyond it.
void GradientBlock(const GradientBlockDescriptor& descriptor, Body body);

// Thin forms of the shapes that the installer's pages name.

struct CircleDescriptor {
  std::optional<ImVec2> size{};
  std::optional<ImU32> fillColor{};
  std::optional<ImU32> borderColor{};
  std::optional<float> borderWidth{};
  std::optional<float> rounding{};
};
// A (rounded) rectangle of the size: RectShape.
void Circle(const CircleDescriptor& descriptor, Body body);

struct PanelDescriptor {
  // The element the panel is drawn in, when given.
  std::optional<std::string_view> name{};
  ImVec2 size{};
  std::optional<ImVec2> position{};
  // Where the body starts, from the panel's top-left.
  ImVec2 innerMargin{};
  float borderThickness = 0.0f;
  float rounding = 0.0f;
  std::optional<ImU32> borderColor{};
  std::optional<ImU32> fillColor{};
};
// RectShape with the body moved by the inner margin.
void Panel(const PanelDescriptor& descriptor, Body body);

struct RectDescriptor {
  ImVec2 position{};
  // A side of 0 takes the thickness: a filled rule.
  ImVec2 size{};
  ImU32 color = 0;
  float rounding = 0.0f;
  float thickness = 1.0f;
  bool filled = true;
};
// RectShape filled with the colour, or bordered with it at the thickness.
void Rect(const RectDescriptor& descriptor);

struct RadioButtonDescriptor {
  std::string_view name{};
  std::optional<ImVec2> position{};
  float radius = 0.0f;
  float thickness = 0.0f;
  std::optional<ImU32> outlineColor{};
  std::optional<ImU32> fillColor{};
  int segments = 512;
  std::optional<ImVec2> size{};
  std::optional<ImVec2> centre{};
};
// CircleShape in the element of its name.
void RadioButton(const RadioButtonDescriptor& descriptor, Body body);

struct SkewedBlockDescriptor {
  ImU32 startColor = 0;
  ImU32 endColor = 0;
  float angle = 0.0f;
  bool hasAngle = false;
};
// GradientBlock at the cursor, with the angle when it is given.
void SkewedBlock(const SkewedBlockDescriptor& descriptor, Body body);

struct GradientFillDescriptor {
  std::optional<ImVec2> position{};
  ImU32 startColor = 0;
  ImU32 endColor = 0;
  float angle = 0.0f;
};
// GradientBlock with the angle.
void GradientFill(const GradientFillDescriptor& descriptor, Body body);

}  // namespace quor::appcore::ui
