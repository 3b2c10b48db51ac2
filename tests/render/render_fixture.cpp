#include "render_fixture.h"

namespace velto::test {

OffscreenRenderer* RenderTest::renderer_ = nullptr;
std::string RenderTest::startError_;

namespace {
// Frees the shared renderer after the last test, while the program still runs.
class RendererEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete RenderTest::renderer_;
    RenderTest::renderer_ = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RendererEnvironment);
}  // namespace

}  // namespace velto::test
