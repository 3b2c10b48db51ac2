// The module's central component. It sits on the scene object named
// "MainController"; the host addresses every command to that name. It owns
// the tracked body state, the tracker clock and the two host event channels,
// and drives the per-step work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/host_events.h"
#include "controller/intake_limits.h"
#include "math/vector.h"
#include "platform/anim/humanoid.h"
#include "platform/base/clock.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_import.h"
#include "smoothing/body_state.h"
#include "view/transform_data.h"

namespace velto {
class JsonReader;
class Sprite;
}  // namespace velto

namespace SDKVelto {

class Background;
class SceneModel;
class RigAnimator;

// What the host gives the controller at construction.
struct ControllerEnvironment {
  // The Java side on Android; nullptr where there is none.
  velto::HostClasses* hostClasses = nullptr;
  // Receives both events besides the Android and iOS channels; may be nullptr.
  HostEventSink* events = nullptr;
  // The tracker clock (monotonic, 100 ns ticks); nullptr: the runtime's clock.
  const velto::Clock* trackerClock = nullptr;
  // Caps on the landmark commands' input.
  IntakeLimits intake;
};

class LandmarkIntake;
class MotionQuality;

class MainController : public velto::Component {
 public:
  // Throws velto::Error when another MainController lives in this process:
  // the settings and the face solver's memory are process-wide.
  explicit MainController(ControllerEnvironment environment = {});
  ~MainController() override;
  MainController(const MainController&) = delete;
  MainController& operator=(const MainController&) = delete;

  // Scene references, set by whoever builds the scene; the module never
  // assigns them.
  velto::Ref<velto::GameObject> defaultVrmModel;
  // Given to every avatar's skeleton.
  std::shared_ptr<velto::AnimationController> defaultController;

  // The loaded avatar; created by the first successful load. While it holds
  // no avatar the per-step passes do not run.
  std::unique_ptr<SceneModel> model;
  // The current avatar's skeleton and rig, set by setAnimator.
  velto::Ref<velto::HumanoidSkeleton> anim;
  velto::Ref<RigAnimator> rigger;
  // The most recently loaded avatar.
  std::shared_ptr<velto::LoadedVrm> vrmInstance;
  // What AdjustModelPosition added to the current avatar's height to bring
  // its head level with the camera: where the avatar stands is its root's
  // position less this.
  float avatarLift = 0;
  velto::Ref<Background> backgroundCanvas;
  // Sticker button icons; may be empty (plain white buttons).
  std::shared_ptr<velto::Sprite> closeButtonSprite, scaleButtonSprite;

  // The tracked person, written by the landmark commands.
  FaceValues Face;
  PoseValues Pose;

  // Length added to each measured arm segment.
  static constexpr float ArmJointOffset = 0.01f;
  // The four arm offsets, smoothed from step to step.
  velto::Vector3 leftElbow, leftHand, rightElbow, rightHand;

  HandValues RightHand{false};
  HandValues LeftHand{true};

  bool isImageDragging = false;
  // The smoothed weight of the neutral expression, kept between steps.
  float blendShapeNeutralValue = 1.0f;
  // The last emotion other than Neutral the face showed; its expression
  // fades while the face is neutral.
  Emotion currentMotion = Emotion::Neutral;
  bool showImageButtons = false;
  // The module-loaded event is still to be sent.
  bool isFirstLoad = true;

  velto::Vector3 preTouchPos, pre1stTouchPos, pre2ndTouchPos;
  float preDistance = 0;
  bool wasMultiTouch = false;
  float currentLookLeftValue = 0, currentLookRightValue = 0;
  velto::Ref<velto::GameObject> frontCanvasObj, backCanvasObj;
  TransformData previousVrmTransformData;

  AndroidEventSender AndEvent;
  iOSEventSender iosEnvetSender;

  // Origin of TimeNow, in 100 ns ticks of the tracker clock.
  int64_t StartTicks = 0;

  // The tracker clock in seconds since construction. Monotonic: a change of
  // the device's wall clock does not move it.
  float TimeNow() const;

  // Called by an avatar's VRMAnimator once its rig is built.
  void setAnimator(velto::HumanoidSkeleton* animator, RigAnimator* rigAnimator);
  void AdjustModelPosition();
  void removeOutline();
  void LoadVrmImpl(const std::string& path);

  // The avatar-loaded event, through every channel.
  void SendVRMLoadedEvent(int32_t status, const std::string& desc);

  // Each fixed step's work, in the order it runs.
  void isFirstLoaded();
  void UpdateModel();
  // The body pass (head, arms, wrists, fingers), then the facial pass
  // (emotion and mouth, eyelids, gaze). Allocates nothing.
  void AnimateModel();
  void TouchEvent();

  // The motion-quality options' state (motion_quality.h); nullptr while
  // every option is off, as it is by default.
  MotionQuality* motionQuality() const { return motion_.get(); }

  // Whether an avatar's scene model exists; until then a step ends after
  // isFirstLoaded.
  bool HasModel() const;

  // Delivers one host command by name; unknown names throw velto::Error.
  // A landmark command allocates nothing once the intake is warm.
  void Dispatch(std::string_view command, std::string_view text);

  // The host commands, each with its one text argument. The landmark
  // commands read a view of it: they keep nothing of the text.
  void ReceiveFaceLandmark(std::string_view msg);
  void ReceivePoseLandmark(std::string_view msg);
  void ReceiveLeftHandLandmark(std::string_view msg);
  void ReceiveRightHandLandmark(std::string_view msg);
  void LoadVrm(const std::string& path);
  void SetBackground(const std::string& json);
  void AddImage(const std::string& json);
  void SetHairColor(const std::string& json);
  void SetOrientation(const std::string& json);
  void ViewControlMode(const std::string& json);
  // The argument is ignored.
  void ResetCameraPosition(const std::string& ignored);
  void ResetVrmPosition(const std::string& ignored);

  // ---- view: touch camera, stickers (src/view) ----

  // Zooms when the finger distance changed by 10 pixels or more.
  bool IsPinching(velto::Vector2 pos1, velto::Vector2 pos2);
  bool IsRotatingYaxis(velto::Vector2 pos1, velto::Vector2 pos2) const;
  bool IsRotatingXaxis(velto::Vector2 pos1, velto::Vector2 pos2) const;
  // The avatar's root scene object; nullptr while no avatar is loaded.
  velto::GameObject* AvatarRoot() const;
  // TouchEvent and ViewControlMode for a given avatar root (what they do once
  // AvatarRoot() has one); tests drive them with a stand-in.
  void TouchEventOn(velto::Transform& avatarRoot);
  void ViewControlModeOn(velto::Transform& avatarRoot, const std::string& json);
  // The start-up view: rotation FromEuler(0, 180, 0), the stored start-up
  // position and field of view.
  void ResetMainCameraView();

  // The sticker canvas for a side, created on first use.
  velto::GameObject* CreateCavasObj(bool isFront);
  // White frame of borderThickness pixels around a transparent inside, for
  // a rectangle of width x height. The texture holds only the frame's
  // corners and a few transparent pixels between them (23 x 23 for a frame
  // of 10) with a 9-slice border of borderThickness + 1: drawn sliced over
  // the rectangle, it gives the picture a full-size texture would.
  // Throws velto::Error for a size under 1 or over the picture limits.
  std::shared_ptr<velto::Sprite> CreateBorderSprite(int width, int height, int borderThickness);
  // Bytes held by the textures of every sticker (pictures and frames).
  size_t StickerTextureBytes() const;
  void SetImageButtonsVisibility(velto::GameObject* closeButton, velto::GameObject* scaleButton,
                                 velto::GameObject* border);
  void UpdateAllImageButtonsVisibility();
  // Sticker handlers report their presses here; isImageDragging is true
  // while any handler is pressed.
  void BeginImagePress(const void* handler);
  void EndImagePress(const void* handler);

  // The object name the host addresses.
  static constexpr std::string_view kObjectName = "MainController";

 protected:
  void Awake() override;
  void Start() override;
  void FixedUpdate() override;
  void OnDestroy() override;
  void Update() override;

 private:
  void SendVeltoLoadedOnce();
  void FreeMemory();

  ControllerEnvironment env_;
  const velto::Clock* clock_ = nullptr;
  bool sinkToldLoaded_ = false;
  bool loggedSendFailure_ = false;
  // A load replaced an avatar: free its assets once more in this frame's
  // Update, once the deferred destroy of the old one has landed (0: none).
  int64_t freeAgainAtFrame_ = 0;
  // Decoding buffers of the landmark commands, reused from message to message.
  std::unique_ptr<LandmarkIntake> intake_;
  std::unique_ptr<MotionQuality> motion_;

  // View state (src/view).
  velto::JsonReader& ViewReader();
  std::unique_ptr<velto::JsonReader> viewReader_;
  bool placementSaved_ = false;
  // The touches the previous step saw: -1 when it did not look at them.
  int lastTouchCount_ = -1;
  int lastFingerIds_[2] = {-1, -1};
  std::vector<const void*> imagePresses_;
};

}  // namespace SDKVelto
