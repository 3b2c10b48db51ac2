// The default scene plus sample-avatar files written for the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "controller/controller_fixture.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"

namespace velto_test {

class AvatarTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Build();
    Step();  // start-up and the module-loaded event
    recorded.events.clear();
  }

  // Writes bytes to a file of the test's own folder and returns its path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder.P(name);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string SamplePath() {
    static const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
    return WriteFile("sample.vrm", bytes);
  }
  // Loads through the host command, then runs the frame that starts the
  // avatar (what a command adds starts on the next frame).
  void Load(const std::string& path) {
    runtime->Post("MainController", "LoadVrm", path);
    Step();
    Step();
  }
  // Like Load, but the frame that starts the avatar runs no fixed step, so
  // the rig is as its set-up left it, before any animation pass.
  void LoadBeforeFirstPass(const std::string& path) {
    runtime->Post("MainController", "LoadVrm", path);
    Step();
    runtime->Frame(0);
  }
  velto::GameObject* Avatar() const {
    return controller->model ? controller->model->VrmModel() : nullptr;
  }
  SDKVelto::RigAnimator* Rig() const {
    return controller->model ? controller->model->RigAnimator() : nullptr;
  }

  TempFolder folder;
};

}  // namespace velto_test
