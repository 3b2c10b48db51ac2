// Touch camera control and the three view commands: one finger pans the
// main camera, two fingers zoom (field of view) or orbit it around the
// avatar; the avatar itself never moves by touch.
#include <algorithm>
#include <cmath>
#include <string>

#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "math/ease.h"
#include "math/mathf.h"
#include "math/quaternion.h"
#include "platform/anim/secondary_motion.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/scene/camera.h"
#include "platform/scene/input.h"
#include "platform/scene/runtime.h"
#include "settings/settings.h"

namespace SDKVelto {

namespace {

constexpr float kPanPortrait = 0.003f;
constexpr float kPanLandscape = 0.005f;
constexpr float kPanFovDivisor = 100.0f;
constexpr float kDeadBand = 10.0f;
constexpr float kFingerSeparation = 200.0f;
constexpr float kYawRate = 0.5f;
constexpr float kPitchDivisor = 20.0f;
constexpr float kZoomDivisor = -150.0f;
constexpr float kMinFov = 5.0f;
constexpr float kMaxFov = 20.0f;

velto::Vector3 At(velto::Vector2 p) { return {p.x, p.y, 0.0f}; }

// Where the camera stands and how it is turned.
struct Placement {
  velto::Vector3 position;
  velto::Quaternion rotation;
};
bool IsFinite(const Placement& p) {
  return velto::IsFinite(p.position) && velto::IsFinite(p.rotation);
}

}  // namespace

velto::GameObject* MainController::AvatarRoot() const {
  return model ? model->VrmModel() : nullptr;
}

void MainController::TouchEvent() {
  if (velto::GameObject* root = AvatarRoot()) {
    TouchEventOn(*root->transform());
  } else {
    // No finger count equals -1, so the first touch seen once there is an avatar again sets new
    // anchors instead of measuring from old ones.
    lastTouchCount_ = -1;
  }
}

// Handles one step of touch input. Movement is measured from anchors that are moved up to the
// fingers after use, so a step applies what has happened since the last one used. Three or more
// fingers move nothing, but are remembered so that the next gesture starts from new anchors.
void MainController::TouchEventOn(velto::Transform& avatarRoot) {
  velto::Runtime* rt = runtime();
  velto::Camera* camera = rt ? rt->mainCamera() : nullptr;
  if (!camera) return;
  const velto::TouchInput& input = rt->input();
  const size_t count = input.touchCount();

  if (count == 0) {
    // No finger is down, so no sticker can be held: a press whose release
    // never arrived is forgotten here.
    imagePresses_.clear();
    isImageDragging = false;
    lastTouchCount_ = 0;
    return;
  }
  if (isImageDragging) {
    lastTouchCount_ = -1;  // unseen: the next step re-anchors
    return;
  }

  // Fingers that differ from the previous step's (a missed began, a skipped
  // step, a lifted first finger) re-anchor, so nothing jumps.
  const int ids[2] = {input.GetTouch(0).fingerId, count > 1 ? input.GetTouch(1).fingerId : -1};
  // If fingers 0 and 1 are down and 0 lifts, both the count and the first id differ, and panning
  // starts from where finger 1 is now.
  const bool changed = static_cast<int>(std::min<size_t>(count, 3)) != lastTouchCount_ ||
                       ids[0] != lastFingerIds_[0] || ids[1] != lastFingerIds_[1];
  lastTouchCount_ = static_cast<int>(std::min<size_t>(count, 3));
  lastFingerIds_[0] = ids[0];
  lastFingerIds_[1] = ids[1];

  if (count == 1) {
    const velto::Touch& t = input.GetTouch(0);
    if (t.phase == velto::TouchPhase::Began || wasMultiTouch || changed) {
      preTouchPos = At(t.position);
    }
    if (t.phase == velto::TouchPhase::Moved) {
      const velto::Screen& screen = rt->screen();
      const float f = screen.width() > screen.height() ? kPanLandscape : kPanPortrait;
      // The minus signs move the camera against the finger, so the picture follows it. In portrait
      // at a field of view of 20, 50 pixels to the right give 50 * 0.003 * 0.2 = 0.03 units
      // towards the camera's left.
      const float a = -(t.position.x - preTouchPos.x) * f;
      const float b = -(t.position.y - preTouchPos.y) * f;
      // A narrow field of view magnifies movement on screen, so the pan shrinks in proportion to
      // it.
      const float k = std::fabs(camera->fieldOfView()) / kPanFovDivisor;
      // The camera has no goal to restart from: its own values stand in.
      velto::Vector3 position = camera->position();
      const velto::Vector3 shift = (camera->right() * a + camera->up() * b) * k;
      if (velto::EaseFinite(position, position, [&](velto::Vector3 p) { return p + shift; })) {
        camera->SetPosition(position);
      }
      preTouchPos = At(t.position);
    }
  } else if (count == 2) {
    const velto::Touch& t0 = input.GetTouch(0);
    const velto::Touch& t1 = input.GetTouch(1);
    if (t0.phase == velto::TouchPhase::Began || t1.phase == velto::TouchPhase::Began || changed) {
      pre1stTouchPos = At(t0.position);
      pre2ndTouchPos = At(t1.position);
      preDistance = velto::Distance(t0.position, t1.position);
    }
    // If one finger rests during a step, the anchors stay where they are, and the movement is
    // applied in the next step in which both move.
    if (t0.phase == velto::TouchPhase::Moved && t1.phase == velto::TouchPhase::Moved) {
      const velto::Vector3 point = avatarRoot.position();
      // Must be called once a step, as it also updates preDistance. A step that counts as a pinch
      // does not orbit.
      if (!IsPinching(t0.position, t1.position)) {
        velto::Transform* cam = camera->transform();
        Placement placement{cam->position(), cam->rotation()};
        // The orbit turns the camera itself; a turn that is not taken is undone.
        const bool turned = velto::EaseFinite(placement, placement, [&](const Placement&) {
          // 20 pixels of the first finger turn the camera by 20 * 0.5 = 10 around the vertical
          // through the avatar, but by 20 / 20 = 1 in pitch. Both turns can happen in one step.
          if (IsRotatingYaxis(t0.position, t1.position)) {
            cam->RotateAround(point, velto::Vector3::Up(),
                              (t0.position.x - pre1stTouchPos.x) * kYawRate);
          }
          // The right axis is read after the yaw, so the pitch follows the direction the camera
          // has just been turned to.
          if (IsRotatingXaxis(t0.position, t1.position)) {
            cam->RotateAround(point, cam->right(),
                              (t0.position.y - pre1stTouchPos.y) / kPitchDivisor);
          }
          return Placement{cam->position(), cam->rotation()};
        });
        if (!turned) cam->SetPositionAndRotation(placement.position, placement.rotation);
      }
      pre1stTouchPos = At(t0.position);
      pre2ndTouchPos = At(t1.position);
    }
  }
  wasMultiTouch = count > 1;
}

// Returns true, and zooms if there is a camera, when the finger distance has changed by at least
// the dead band since the last call. The new distance is stored in either case, so a slow spread
// of 4 pixels a step does not add up to a zoom.
bool MainController::IsPinching(velto::Vector2 pos1, velto::Vector2 pos2) {
  const float d = velto::Distance(pos1, pos2);
  const float prev = preDistance;
  preDistance = d;
  if (std::fabs(d - prev) < kDeadBand) return false;
  velto::Camera* camera = runtime() ? runtime()->mainCamera() : nullptr;
  if (!camera) return true;
  float fov = camera->fieldOfView();
  const bool zoomed = velto::EaseFinite(fov, fov, [&](float from) {
    // The weight grows from 0.5 at a field of view of 5 to 2 at 20, so zooming is finer when
    // close. At 20, spreading the fingers by 30 pixels gives 20 + 30 / -150 * 2 = 19.6.
    const float w = 0.5f + 1.5f * velto::Clamp01((from - kMinFov) / 15.0f);
    return velto::Clamp(from + (d - prev) / kZoomDivisor * w, kMinFov, kMaxFov);
  });
  if (zoomed) camera->SetFieldOfView(fov);
  return true;
}

// True for fingers placed one above the other that move side by side: more than 200 pixels apart
// in y, with their x offset changed by less than the dead band. Fingers at x 300 and 320 that both
// move 15 keep an offset of -20.
bool MainController::IsRotatingYaxis(velto::Vector2 pos1, velto::Vector2 pos2) const {
  return std::fabs(pos1.y - pos2.y) > kFingerSeparation &&
         std::fabs((pos1.x - pos2.x) - (pre1stTouchPos.x - pre2ndTouchPos.x)) < kDeadBand;
}

// The same test with the axes swapped: fingers apart in x that move up or down together.
bool MainController::IsRotatingXaxis(velto::Vector2 pos1, velto::Vector2 pos2) const {
  return std::fabs(pos1.x - pos2.x) > kFingerSeparation &&
         std::fabs((pos1.y - pos2.y) - (pre1stTouchPos.y - pre2ndTouchPos.y)) < kDeadBand;
}

void MainController::ViewControlMode(const std::string& json) {
  velto::GameObject* root = AvatarRoot();
  if (!HasModel() || !root) return;
  ViewControlModeOn(*root->transform(), json);
}

void MainController::ViewControlModeOn(velto::Transform& avatarRoot, const std::string& json) {
  velto::JsonObject msg = ViewReader().Parse(json);
  const bool enable = msg.GetBool("enable");
  // The key is read in exactly this spelling, which makes it part of the message format.
  const bool cancel = msg.GetBool("isCancle");
  // Without a cancel, the present placement is saved over the earlier one; a cancel puts the saved
  // one back and keeps it, so it can be restored again.
  if (cancel) {
    // Nothing saved yet: the zero placement would make the avatar vanish.
    if (placementSaved_) {
      avatarRoot.SetRotation(previousVrmTransformData.rotation);
      avatarRoot.SetLocalScale(previousVrmTransformData.localScale);
      avatarRoot.SetPosition(previousVrmTransformData.position);
    }
  } else {
    previousVrmTransformData =
        TransformData(avatarRoot.rotation(), avatarRoot.localScale(), avatarRoot.position());
    placementSaved_ = true;
  }
  // The avatar may have jumped back: its springs start again from rest.
  if (auto* motion = avatarRoot.gameObject()->GetComponent<velto::SecondaryMotion>()) {
    motion->Reset();
  }
  // Kept in the field as well as applied, because AddImage reads it for later stickers.
  showImageButtons = enable;
  UpdateAllImageButtonsVisibility();
}

// Resets the main camera's view; the avatar itself is not moved.
void MainController::ResetVrmPosition(const std::string&) {
  if (!HasModel()) return;
  ResetMainCameraView();
}

void MainController::ResetMainCameraView() {
  velto::Camera* camera = runtime() ? runtime()->mainCamera() : nullptr;
  if (!camera) return;
  camera->SetRotation(velto::FromEuler(0, 180, 0));
  camera->SetPosition(Settings::CameraPosition());
  camera->SetFieldOfView(Settings::CameraFov());
}

void MainController::ResetCameraPosition(const std::string&) { Pose.Head.ResetCameraPosition(); }

// The pointer serves as an identity and is not dereferenced. Listing a handler once lets a single
// EndImagePress release it, however many drag events reported it.
void MainController::BeginImagePress(const void* handler) {
  if (std::find(imagePresses_.begin(), imagePresses_.end(), handler) == imagePresses_.end()) {
    imagePresses_.push_back(handler);
  }
  isImageDragging = true;
}

// The flag stays set while another handler is still pressed. A handler that is not listed changes
// nothing, so OnDestroy can call this without knowing whether it was pressed.
void MainController::EndImagePress(const void* handler) {
  std::erase(imagePresses_, handler);
  isImageDragging = !imagePresses_.empty();
}

// Made on first use and shared by the commands that parse through it. The text limit is taken at
// that moment, so a later change of the configuration does not reach it.
velto::JsonReader& MainController::ViewReader() {
  if (!viewReader_) {
    velto::JsonLimits limits;
    if (velto::Runtime* rt = runtime()) limits.maxTextBytes = rt->config().maxCommandTextBytes;
    viewReader_ = std::make_unique<velto::JsonReader>(limits);
  }
  return *viewReader_;
}

}  // namespace SDKVelto
