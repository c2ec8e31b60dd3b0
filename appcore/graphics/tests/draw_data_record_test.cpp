// The record of a presented frame: which changes of the draw data count as a new picture.
#include "appcore/graphics/draw_data_record.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "appcore/graphics/tests/gui_test_parts.h"

namespace quor::appcore {
namespace {

using OneTriangle = testing::OneTriangleFrame;

// Two distinct addresses to use as texture ids; the integers behind them are never read here.
int record_test_texture_a = 0;
int record_test_texture_b = 0;

TEST(DrawDataRecordTest, EveryChangeOfWhatIsDrawnIsANewPicture) {
  struct Case {
    const char* name;
    // Runs on the frame after the record has taken it, so each case differs from the recorded
    // picture by this one edit.
    std::function<void(OneTriangle&)> change;
    bool matches;
  };
  const Case cases[] = {
      {"nothing", [](OneTriangle&) {}, true},
      {"a vertex's colour", [](OneTriangle& f) { f.list.VtxBuffer[1].col = 0xFF336698; }, false},
      {"a vertex's place", [](OneTriangle& f) { f.list.VtxBuffer[2].pos.y = 5.5f; }, false},
      {"a vertex's texture point", [](OneTriangle& f) { f.list.VtxBuffer[0].uv.x = 0.25f; }, false},
      {"an index", [](OneTriangle& f) { f.list.IdxBuffer[2] = 1; }, false},
      {"one more vertex", [](OneTriangle& f) { f.list.VtxBuffer.push_back(f.list.VtxBuffer[0]); },
       false},
      {"the clip rectangle", [](OneTriangle& f) { f.list.CmdBuffer[0].ClipRect.w = 500; }, false},
      {"the texture",
       [](OneTriangle& f) { f.list.CmdBuffer[0].TextureId = &record_test_texture_b; }, false},
      {"the element count", [](OneTriangle& f) { f.list.CmdBuffer[0].ElemCount = 0; }, false},
      {"the index offset", [](OneTriangle& f) { f.list.CmdBuffer[0].IdxOffset = 3; }, false},
      {"one more command", [](OneTriangle& f) { f.list.CmdBuffer.push_back(f.list.CmdBuffer[0]); },
       false},
      {"the display size", [](OneTriangle& f) { f.data.DisplaySize.x = 641; }, false},
      {"the display place", [](OneTriangle& f) { f.data.DisplayPos.y = 1; }, false},
      {"the framebuffer scale",
       [](OneTriangle& f) {
         f.data.FramebufferScale = {2, 2};
       },
       false},
      {"no draw list", [](OneTriangle& f) { f.data.CmdListsCount = 0; }, false},
      {"invalid data", [](OneTriangle& f) { f.data.Valid = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneTriangle frame;
    // The texture case swaps this address for the other one, so the starting id has to be set
    // explicitly.
    frame.list.CmdBuffer[0].TextureId = &record_test_texture_a;
    DrawDataRecord record;
    record.Assign(frame.data);
    // The edit is made in place, in the same buffers the record was given. A record that merely
    // pointed at those buffers would compare the frame with itself and match, so the false cases
    // also prove that Assign keeps its own copy.
    c.change(frame);
    EXPECT_EQ(record.Matches(frame.data), c.matches);
    // Taking the changed frame in makes it the picture on screen.
    if (frame.data.Valid) {
      // Reuses a record that already holds a picture, so old contents must be replaced, not added
      // to. The case without draw lists comes through here too, because its data is still valid:
      // an empty picture can be recorded and matched.
      record.Assign(frame.data);
      EXPECT_TRUE(record.Matches(frame.data));
    }
  }
}

TEST(DrawDataRecordTest, AnEmptyOrClearedRecordMatchesNothing) {
  OneTriangle frame;
  DrawDataRecord record;
  EXPECT_FALSE(record.Matches(frame.data));
  record.Assign(frame.data);
  // Without this check a record that refuses everything would pass the test.
  EXPECT_TRUE(record.Matches(frame.data));
  record.Clear();
  EXPECT_FALSE(record.Matches(frame.data));
}

// A callback of the application may draw something else each time it runs.
TEST(DrawDataRecordTest, DataWithACallbackNeverMatches) {
  OneTriangle frame;
  // Set before Assign, so the record and the frame hold the same data and the callback alone makes
  // Matches refuse.
  frame.list.CmdBuffer[0].UserCallback = [](const ImDrawList*, const ImDrawCmd*) {};
  DrawDataRecord record;
  record.Assign(frame.data);
  EXPECT_FALSE(record.Matches(frame.data));
}

}  // namespace
}  // namespace quor::appcore
