// A runtime with the default scene and an in-memory preference store; the
// controller's events are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/default_scene.h"
#include "platform/base/log.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"

namespace velto_test {

struct RecordedEvents : SDKVelto::HostEventSink {
  std::vector<std::string> events;
  void OnVeltoLoaded() override { events.push_back("loaded"); }
  void OnVRMLoaded(int32_t status, const std::string& desc) override {
    events.push_back("vrm " + std::to_string(status) + " " + desc);
  }
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = velto::NewMemoryPreferences();
    velto::SetPreferenceStore(store.get());
  }
  void TearDown() override {
    runtime.reset();
    velto::SetPreferenceStore(nullptr);
  }

  // Builds the default scene; env.events defaults to the recorder.
  SDKVelto::MainController* Build(SDKVelto::ControllerEnvironment env = {},
                                  velto::RuntimeConfig config = {}) {
    if (!env.events) env.events = &recorded;
    runtime = std::make_unique<velto::Runtime>(std::move(config));
    controller = SDKVelto::BuildDefaultScene(*runtime, env);
    return controller;
  }
  // One frame holding exactly one fixed step.
  void Step() { runtime->Frame(runtime->FixedDeltaTime()); }

  std::unique_ptr<velto::PreferenceStore> store;
  std::unique_ptr<velto::Runtime> runtime;
  SDKVelto::MainController* controller = nullptr;
  RecordedEvents recorded;
  velto::CapturedLog log;
};

}  // namespace velto_test
