// A module made through the C API, with its log and events recorded. The
// test program links libvelto only, so what it sees is what a host sees.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "velto/velto.h"

namespace velto::capitest {

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> lines;   // "error: ..." or "info: ..."
  std::vector<std::string> events;  // "loaded" or "vrm <status> <text>"

  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Error lines containing `text`.
  size_t Errors(const std::string& text) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind("error: ", 0) == 0 && l.find(text) != l.npos;
    return n;
  }
};

inline void RecordLog(velto_log_level level, const char* line, size_t length, void* user) {
  auto* r = static_cast<Recorded*>(user);
  std::lock_guard lock(r->mutex);
  r->lines.push_back((level == VELTO_LOG_ERROR ? "error: " : "info: ") + std::string(line, length));
}

inline void RecordEvent(const velto_event* e, void* user) {
  auto* r = static_cast<Recorded*>(user);
  std::lock_guard lock(r->mutex);
  if (e->kind == VELTO_EVENT_MODULE_LOADED) {
    r->events.push_back("loaded");
  } else {
    r->events.push_back("vrm " + std::to_string(e->status) + " " +
                        std::string(e->text, e->text_length));
  }
}

inline velto_stats Stats(velto_module_id id) {
  velto_stats s{};
  EXPECT_EQ(velto_module_get_stats(id, &s), VELTO_OK) << velto_last_error();
  return s;
}

class CapiTest : public ::testing::Test {
 protected:
  // A module with a log and event recorder; `adjust` edits the configuration.
  void Create(velto_config config) {
    config.log = &RecordLog;
    config.log_user_data = &recorded_;
    ASSERT_EQ(velto_module_create(&config, &id_), VELTO_OK) << velto_last_error();
    ASSERT_EQ(velto_module_set_event_callback(id_, &RecordEvent, &recorded_), VELTO_OK);
  }
  void SetUp() override { config_ = velto_config_default(); }
  void TearDown() override {
    if (velto_module_is_valid(id_)) {
      EXPECT_EQ(velto_module_destroy(id_), VELTO_OK);
    }
  }

  velto_config config_{};
  velto_module_id id_{0, 0};
  Recorded recorded_;
};

}  // namespace velto::capitest
