// Shapes and gradients.
#include "appcore/graphics/shapes.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::ui {

namespace {

using detail::Add;
using detail::kNestedSkipping;
using detail::Subtract;

// Draws the toolkit's shapes into the current window's draw list, turning window-local positions
// into screen positions by adding detail::ContentStart(). RectShape and CircleShape lay themselves
// out through Button with the descriptor built here, draw inside its body and then run the
// caller's body, so that body lies over the shape. Frame, Circle, Panel, Rect and RadioButton pass
// through to those two. Line and Polygon just draw, while GradientBlock runs its body first and
// then recolours the vertices the body added.
ButtonDescriptor BoxOf(const ButtonSettings& settings, ImVec2 size,
                       std::optional<ImVec2> position) {
  return ButtonDescriptor{.label = settings.label,
                          .size = size,
                          .position = position,
                          .itemFlags = settings.itemFlags,
                          .alignment = settings.alignment,
                          .explicitId = settings.explicitId,
                          .onHover = settings.onHover,
                          .onLeave = settings.onLeave,
                          .onClick = settings.onClick,
                          .hoverFlags = settings.hoverFlags};
}

std::uint8_t ColorChannel(ImU32 color, int index) {
  return static_cast<std::uint8_t>(color >> (8 * index));
}

// Blends the four 8-bit channels one by one, alpha included, and cuts off the fraction: from 0 to
// 255 at t 0.5 gives 127. t must lie in 0 to 1, since a channel above 255 would spill into the
// bits of the next one.
ImU32 Mix(ImU32 start, ImU32 end, float t) {
  ImU32 mixed = 0;
  for (int i = 0; i < 4; ++i) {
    const float s = ColorChannel(start, i);
    const float e = ColorChannel(end, i);
    mixed |= static_cast<ImU32>(static_cast<int>(s + (e - s) * t)) << (8 * i);
  }
  return mixed;
}

}  // namespace

void Line(const LineDescriptor& d) {
  const ImVec2 local = d.position.value_or(ImGui::GetCursorPos());
  const ImVec2 start = Add(local, detail::ContentStart());
  const ImVec2 end = Add(start, d.size);
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (d.smooth) {
    list->AddLine(start, end, d.color, d.thickness);
    return;
  }
  // A thickness of 2.9 gives two lines; one below 1 gives none.
  const int lines = static_cast<int>(std::floor(d.thickness));
  // The copies are moved across the longer direction: a size of (100, 0) at thickness 3 gives
  // three rows at y + 0, 1 and 2. With equal sides the line counts as not wide and is moved in x.
  const bool wide = std::fabs(d.size.x) > std::fabs(d.size.y);
  for (int i = 0; i < lines; ++i) {
    const ImVec2 offset = wide ? ImVec2(0.0f, static_cast<float>(i)) : ImVec2(static_cast<float>(i), 0.0f);
    list->AddLine(Add(start, offset), Add(end, offset), d.color, 1.0f);
  }
}

void Rule(const RuleDescriptor& d) {
  // The box takes the lengths without their sign, so a rule running left or up still has a box of
  // positive size. The zero side then takes the thickness: (40, 0) at thickness 3 gives a box of
  // 40 by 3.
  ImVec2 item(std::fabs(d.size.x), std::fabs(d.size.y));
  if (d.size.y == 0.0f) {
    item.y = d.thickness;
  } else if (d.size.x == 0.0f) {
    item.x = d.thickness;
  }
  // An explicit position wins over the alignment. With a region maximum of 400, a box 40 wide and
  // an alignment of 0.5, the rule's box starts at (400 - 40) * 0.5 = 180.
  ImVec2 position;
  if (d.position) {
    position = *d.position;
  } else if (d.alignment) {
    const ImVec2 max = ImGui::GetContentRegionMax();
    position = ImVec2((max.x - item.x) * d.alignment->x, (max.y - item.y) * d.alignment->y);
  } else {
    position = ImGui::GetCursorPos();
  }
  ItemBox(position, item, [&] {
    Line({.position = d.position, .size = d.size, .color = d.color, .thickness = d.thickness,
          .smooth = d.smooth});
  });
}

void RectShape(const RectShapeDescriptor& d, Body body) {
  Button(BoxOf(d.button, d.size, d.position), [&] {
    const ImVec2 position = d.position.value_or(ImGui::GetCursorPos());
    // The padding moves the rectangle's corner but changes neither its size nor the body's place:
    // position (50, 50) with padding 10 left and 4 top draws from (40, 46), while the body still
    // starts at (50, 50).
    const ImVec2 min =
        Add(Subtract(position, ImVec2(d.padding.left, d.padding.top)), detail::ContentStart());
    const ImVec2 max = Add(min, d.size);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (d.fillColor) list->AddRectFilled(min, max, *d.fillColor, d.rounding);
    // Drawn after the fill, so the border lies over its edge.
    if (d.borderThickness > 0.0f && d.borderColor) {
      list->AddRect(min, max, *d.borderColor, d.rounding, 0, d.borderThickness);
    }
    ScopedCursorPos at(position);
    detail::LayoutItem(kNestedSkipping, body);
  });
}

void Frame(const FrameDescriptor& d, Body body) {
  ScopedCursorPos at(d.position);
  detail::ItemGroup([&] {
    RectShape({.size = d.size, .position = d.position, .rounding = d.rounding,
               .fillColor = d.fillColor},
              body);
  });
}

void CircleShape(const CircleShapeDescriptor& d, Body body) {
  // The item size sets only the room the button box takes; the circle drawn depends on the radius
  // alone.
  const ImVec2 size = d.itemSize.value_or(ImVec2(2.0f * d.radius, 2.0f * d.radius));
  Button(BoxOf(d.button, size, d.position), [&] {
    const ImVec2 cursor = ImGui::GetCursorPos();
    const ImVec2 start = detail::ContentStart();
    const ImVec2 centre =
        d.centre ? Add(*d.centre, start)
                 : ImVec2(std::floor(cursor.x + start.x + d.radius),
                          std::floor(cursor.y + start.y + d.radius));
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (d.borderThickness > 0.0f) {
      if (d.borderColor) {
        // A stroke is centred on its path, so half of it comes off the radius to keep the outer
        // edge in place: radius 10 with a border of 4 strokes at 8 and covers 6 to 10.
        const float radius = d.radius - d.borderThickness / 2.0f;
        if (d.fillColor) list->AddCircleFilled(centre, radius, *d.fillColor, d.segments);
        list->AddCircle(centre, radius, *d.borderColor, d.segments, d.borderThickness);
      }
    } else if (d.fillColor) {
      list->AddCircleFilled(centre, d.radius, *d.fillColor, d.segments);
    }
    ContainerAt({.position = cursor, .nested = true, .skipBefore = true, .skipAfter = true}, body);
  });
}

void Polygon(const PolygonDescriptor& d) {
  // The half pixel is added here because the polygon calls take their points as they are, unlike
  // AddLine, which adds it itself.
  const ImVec2 start = Add(detail::ContentStart(), ImVec2(0.5f, 0.5f));
  std::vector<ImVec2> points;
  points.reserve(d.points.size());
  for (const ImVec2& point : d.points) points.push_back(Add(point, start));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const int count = static_cast<int>(points.size());
  if (d.fillColor) list->AddConvexPolyFilled(points.data(), count, *d.fillColor);
  if (d.thickness > 0.0f && d.outlineColor) {
    list->AddPolyline(points.data(), count, *d.outlineColor,
                      d.closed ? ImDrawFlags_Closed : ImDrawFlags_None, d.thickness);
  }
}

void GradientBlock(const GradientBlockDescriptor& d, Body body) {
  // Read before the body runs, since drawing the body can move the cursor.
  const ImVec2 start = Add(d.position.value_or(ImGui::GetCursorPos()), detail::ContentStart());
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Marks where the body's vertices begin, so what the list already holds keeps its colours. Only
  // what the body draws into this same list is recoloured.
  const int first = list->VtxBuffer.Size;
  ImVec2 measured;
  {
    // Without a position the block stays an item at the cursor, which it moves past.
    std::optional<ScopedCursorPos> at;
    if (d.position) at.emplace(*d.position);
    ImVec2* size = &measured;
    ScopedItemSize measure(size);
    detail::LayoutItem(kNestedSkipping, body);
  }
  const float height = measured.y;
  ImVec2 end(start.x, start.y + height);
  // An end point wins over an angle; with neither, the gradient ends straight below the start.
  if (d.endPoint) {
    end = Add(*d.endPoint, detail::ContentStart());
  } else if (d.angle) {
    // The tangent gives the sideways run: 45 degrees over a body 100 high ends 100 to the right
    // and 100 down.
    end = ImVec2(start.x + std::tan(*d.angle) * height, start.y + height);
  }
  const ImVec2 axis = Subtract(end, start);
  // The squared length. Dividing the dot product by it gives the share of the axis without a
  // square root: for the axis (100, 100) it is 20000, and a vertex 50 right and 50 down of the
  // start gives 10000 / 20000 = 0.5.
  const float length = axis.x * axis.x + axis.y * axis.y;
  for (int i = first; i < list->VtxBuffer.Size; ++i) {
    ImDrawVert& vertex = list->VtxBuffer[i];
    float t = 0.0f;
    // A block of no extent has one colour, the start's.
    if (length > 0.0f) {
      t = ((vertex.pos.x - start.x) * axis.x + (vertex.pos.y - start.y) * axis.y) / length;
      t = std::clamp(t, 0.0f, 1.0f);
    }
    vertex.col = Mix(d.startColor, d.endColor, t);
  }
}

void Circle(const CircleDescriptor& d, Body body) {
  // Missing values become 0, so a border colour without a border width draws nothing.
  RectShape({.size = d.size.value_or(ImVec2(0.0f, 0.0f)),
             .borderThickness = d.borderWidth.value_or(0.0f),
             .rounding = d.rounding.value_or(0.0f),
             .borderColor = d.borderColor,
             .fillColor = d.fillColor},
            body);
}

void Panel(const PanelDescriptor& d, Body body) {
  std::optional<ScopedElement> element;
  // Held until the function ends, so the rectangle and the body are both drawn while the element
  // is open.
  if (d.name) element.emplace(*d.name);
  RectShape({.size = d.size,
             .position = d.position,
             .borderThickness = d.borderThickness,
             .rounding = d.rounding,
             .borderColor = d.borderColor,
             .fillColor = d.fillColor},
            [&] {
              ContainerAt({.position = Add(ImGui::GetCursorPos(), d.innerMargin), .nested = true},
                          body);
            });
}

void Rect(const RectDescriptor& d) {
  if (d.filled) {
    // A size of (200, 0) at thickness 2 fills 200 by 2. The outline below uses the size as given,
    // since there the thickness is the border's.
    const ImVec2 size(d.size.x == 0.0f ? d.thickness : d.size.x,
                      d.size.y == 0.0f ? d.thickness : d.size.y);
    RectShape({.size = size, .position = d.position, .rounding = d.rounding, .fillColor = d.color},
              {});
  } else {
    RectShape({.size = d.size, .position = d.position, .borderThickness = d.thickness,
               .rounding = d.rounding, .borderColor = d.color},
              {});
  }
}

void RadioButton(const RadioButtonDescriptor& d, Body body) {
  ScopedElement element(d.name);
  CircleShape({.position = d.position,
               .radius = d.radius,
               .itemSize = d.size,
               .segments = d.segments,
               .borderThickness = d.thickness,
               .centre = d.centre,
               .borderColor = d.outlineColor,
               .fillColor = d.fillColor},
              body);
}

void SkewedBlock(const SkewedBlockDescriptor& d, Body body) {
  GradientBlock({.startColor = d.startColor,
                 .endColor = d.endColor,
                 .angle = d.hasAngle ? std::optional<float>(d.angle) : std::nullopt},
                body);
}

void GradientFill(const GradientFillDescriptor& d, Body body) {
  GradientBlock({.startColor = d.startColor, .endColor = d.endColor, .position = d.position,
                 .angle = d.angle},
                body);
}

}  // namespace quor::appcore::ui
