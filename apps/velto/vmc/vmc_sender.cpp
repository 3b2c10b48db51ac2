#include "vmc_sender.h"

#include <lo/lo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/base/error.h"
#include "platform/base/log.h"
#include "platform/scene/runtime.h"
#include "platform/vrm/vrm_import.h"

namespace velto::cli {

namespace {

constexpr size_t kBundleHeader = 16;  // "#bundle\0" and the time tag
constexpr size_t kElementHeader = 4;  // each element's size

constexpr std::array<const char*, kExpressionPresetCount> kPresetNames = {
    "",      "Neutral", "A",   "I",      "U",        "E",        "O",         "Blink",   "Joy",
    "Angry", "Sorrow",  "Fun", "LookUp", "LookDown", "LookLeft", "LookRight", "Blink_L", "Blink_R",
};

struct MessageFree {
  void operator()(lo_message m) const { lo_message_free(m); }
};
struct BundleFree {
  // Frees the messages it holds too.
  void operator()(lo_bundle b) const { lo_bundle_free_recursive(b); }
};
using Message = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageFree>;
using Bundle = std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleFree>;

float Weight(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

void AddPose(lo_message m, const Vector3& p, const Quaternion& q) {
  lo_message_add_float(m, p.x);
  lo_message_add_float(m, p.y);
  lo_message_add_float(m, p.z);
  lo_message_add_float(m, q.x);
  lo_message_add_float(m, q.y);
  lo_message_add_float(m, q.z);
  lo_message_add_float(m, q.w);
}

}  // namespace

std::string VmcBoneName(HumanBone bone) {
  std::string name(HumanBoneName(bone));
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::string VmcPresetName(ExpressionPreset preset, bool vrm1) {
  const int i = static_cast<int>(preset);
  if (i < 0 || i >= kExpressionPresetCount) return {};
  // A VRM 1.0 avatar's presets go by its own keys ("happy", "blinkLeft"),
  // which a receiver showing that avatar looks its expressions up by.
  if (vrm1) return std::string(Vrm1ExpressionPresetName(preset));
  return kPresetNames[static_cast<size_t>(i)];
}

// One frame's messages, in order, with their paths (string literals).
struct VmcSender::Messages {
  struct Entry {
    const char* path;
    Message message;
  };
  std::vector<Entry> entries;

  lo_message Add(const char* path) {
    entries.push_back({path, Message(lo_message_new())});
    if (!entries.back().message) throw Error("out of memory for an OSC message");
    return entries.back().message.get();
  }
};

VmcSender::VmcSender(const std::string& address) : address_(ParseNetAddress(address)) {
  if (address_.port() == 0) throw Error("'" + address + "': port 0 cannot be sent to");
  fd_ = socket(address_.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Error(std::string("cannot open a socket: ") + std::strerror(errno));
  // Connected, so that the system tells of a receiver that is not there
  // (ICMP port unreachable) on a later send.
  if (connect(fd_, address_.get(), address_.length) != 0) {
    const int error = errno;
    close(fd_);
    throw Error("cannot send to " + address_.Text() + ": " + std::strerror(error));
  }
}

VmcSender::~VmcSender() {
  if (fd_ >= 0) close(fd_);
}

void VmcSender::Send(const SDKVelto::MainController& c, double time) {
  // (An engine time that went back is no reason to wait longer.)
  if (time < restUntil_ && restUntil_ - time <= kRestSeconds) {
    ++stats_.rested;
    return;
  }
  restUntil_ = -1;

  Messages frame;
  const SDKVelto::SceneModel* model = c.model.get();
  GameObject* root = model ? model->VrmModel() : nullptr;
  const HumanoidSkeleton* skeleton = root ? model->Animator() : nullptr;
  // Loaded once reported to the controller (the avatar-loaded event), until
  // a later avatar replaces it.
  const bool loaded = skeleton && c.anim.get() == skeleton;
  lo_message_add_int32(frame.Add("/VMC/Ext/OK"), loaded ? 1 : 0);
  lo_message_add_float(frame.Add("/VMC/Ext/T"), static_cast<float>(time));
  if (loaded) {
    lo_message m = frame.Add("/VMC/Ext/Root/Pos");
    lo_message_add_string(m, "root");
    // Where the avatar stands, feet on the floor: the lift that brings its
    // head level with velto's camera is velto's framing, not its placement.
    Vector3 standing = root->transform()->position();
    standing.y -= c.avatarLift;
    AddPose(m, standing, root->transform()->rotation());
    for (HumanBone bone : AllHumanBones()) {
      const Transform* t = skeleton->GetBoneTransform(bone);
      if (!t) continue;
      m = frame.Add("/VMC/Ext/Bone/Pos");
      lo_message_add_string(m, VmcBoneName(bone).c_str());
      AddPose(m, t->localPosition(), t->localRotation());
    }
    if (const ExpressionController* proxy = model->BlendShapeProxy()) {
      const bool vrm1 =
          c.vrmInstance && c.vrmInstance->root() == root && c.vrmInstance->vrmMajor() >= 1;
      // The presets first, each by its first expression (a receiver knows
      // that one; later ones are reached by name only), then the custom
      // ones, but for one that a receiver would take for a preset sent.
      std::array<bool, kExpressionPresetCount> sent{};
      std::vector<std::string> sentNames;
      for (size_t i = 0; i < proxy->expressionCount(); ++i) {
        const ExpressionPreset preset = proxy->expressionPreset(i);
        const auto p = static_cast<size_t>(preset);
        if (preset == ExpressionPreset::unknown || sent[p]) continue;
        sent[p] = true;
        sentNames.push_back(VmcPresetName(preset, vrm1));
        m = frame.Add("/VMC/Ext/Blend/Val");
        lo_message_add_string(m, sentNames.back().c_str());
        lo_message_add_float(m, Weight(proxy->GetValue(ExpressionKey::ForPreset(preset))));
      }
      for (size_t i = 0; i < proxy->expressionCount(); ++i) {
        if (proxy->expressionPreset(i) != ExpressionPreset::unknown) continue;
        const std::string& name = proxy->expressionName(i);
        if (std::find(sentNames.begin(), sentNames.end(), name) != sentNames.end()) continue;
        m = frame.Add("/VMC/Ext/Blend/Val");
        lo_message_add_string(m, name.c_str());
        lo_message_add_float(m, Weight(proxy->GetValue(std::string_view(name))));
      }
    }
    frame.Add("/VMC/Ext/Blend/Apply");
  }

  // Packed in order, each bundle as full as the limit lets it be.
  Bundle bundle;
  size_t size = kBundleHeader;
  const auto flush = [&]() {
    if (!bundle) return true;
    size_t length = lo_bundle_length(bundle.get());
    buffer_.resize(length);
    lo_bundle_serialise(bundle.get(), buffer_.data(), &length);
    bundle.reset();
    size = kBundleHeader;
    const ssize_t n = send(fd_, buffer_.data(), length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      Failed(errno, time);
      return false;
    }
    ++stats_.bundles;
    return true;
  };
  for (Messages::Entry& e : frame.entries) {
    const size_t element = kElementHeader + lo_message_length(e.message.get(), e.path);
    if (kBundleHeader + element > kMaxBundleBytes) {
      // Only a name from the avatar's file can be this long.
      ++stats_.skippedMessages;
      if (!toldTooLarge_) {
        toldTooLarge_ = true;
        Log::Info("vmc: a " + std::string(e.path) + " message of " + std::to_string(element) +
                  " bytes (its name is too long) does not fit a bundle of " +
                  std::to_string(kMaxBundleBytes) +
                  " bytes: such messages are left out, told once");
      }
      continue;
    }
    if (size + element > kMaxBundleBytes && !flush()) return;
    if (!bundle) {
      // liblo's LO_TT_IMMEDIATE is a C compound literal.
      bundle.reset(lo_bundle_new(lo_timetag{0U, 1U}));
      if (!bundle) throw Error("out of memory for an OSC bundle");
    }
    if (lo_bundle_add_message(bundle.get(), e.path, e.message.get()) != 0) {
      throw Error("out of memory for an OSC bundle");
    }
    e.message.release();  // the bundle's now
    size += element;
  }
  if (!flush()) return;
  ++stats_.frames;
}

void VmcSender::Failed(int error, double time) {
  ++stats_.failed;
  // A full send buffer only loses this frame; a receiver that is not there,
  // or a network that cannot be reached, is not asked again at once.
  const bool full = error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
  if (!full) restUntil_ = time + kRestSeconds;
  if (std::find(toldErrors_.begin(), toldErrors_.end(), error) != toldErrors_.end()) return;
  toldErrors_.push_back(error);
  std::string line = "vmc: sending to " + address_.Text() + " failed: " + std::strerror(error);
  if (error == ECONNREFUSED) line += " (nothing listens there)";
  line += full ? "; frames the system cannot take at once are dropped, told once"
               : "; trying again every second, told once";
  Log::Info(line);
}

LoopOutputs OpenVmcOutput(const std::string& address, VmcPace pace, std::string* resolved) {
  auto sender = std::make_shared<VmcSender>(address);
  if (resolved) *resolved = sender->address().Text();
  LoopOutputs out;
  if (pace == VmcPace::EachStep) {
    // Each step at its own time: two steps of one frame are two moments.
    out.afterStep = [sender](const SDKVelto::MainController& c, int64_t, double time) {
      const Runtime* runtime = c.runtime();
      sender->Send(c, runtime ? runtime->StepTime() : time);
    };
  } else {
    out.afterFrame = [sender](Runtime& runtime) {
      if (auto* c = runtime.scene().FindObjectOfType<SDKVelto::MainController>()) {
        sender->Send(*c, runtime.TimeAsDouble());
      }
    };
  }
  return out;
}

}  // namespace velto::cli
