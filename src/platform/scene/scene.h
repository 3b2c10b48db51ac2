// The scene graph: a tree of GameObjects, each with one Transform and any
// number of Components.
//
// Ownership: the Scene owns every GameObject; a GameObject owns its Transform
// and its Components. Raw pointers are fine within a frame; anything kept
// across frames holds a Ref<T>, which empties when the target is destroyed.
// Destroy() is deferred to the end of the frame, so pointers taken during a
// frame stay valid until then.
//
// Threads: everything here belongs to the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/vector.h"

namespace velto {

class Scene;
class GameObject;
class Component;
class Transform;
class Runtime;

namespace detail {
// Shared by an object and the Refs to it; lives until the last of them goes.
// Not atomic: scene objects belong to the loop thread.
struct Anchor {
  bool alive = true;
  uint32_t refs = 1;
};
}  // namespace detail

// Base of everything a Ref can point at: GameObject, Transform, Component.
class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

 protected:
  Object() : anchor_(new detail::Anchor) {}

 public:
  // Empties every Ref to it.
  virtual ~Object();

 private:
  template <class>
  friend class Ref;
  detail::Anchor* anchor_;
};

// Weak handle to a GameObject, Transform or Component: get() is the target
// while it lives, nullptr once it has been destroyed. Copying touches one
// counter; dereferencing allocates nothing.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : ptr_(p) {
    if (p) {
      anchor_ = static_cast<const Object*>(p)->anchor_;
      ++anchor_->refs;
    }
  }
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
  Ref(const Ref& o) : ptr_(o.ptr_), anchor_(o.anchor_) {
    if (anchor_) ++anchor_->refs;
  }
  Ref(Ref&& o) noexcept
      : ptr_(std::exchange(o.ptr_, nullptr)), anchor_(std::exchange(o.anchor_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(ptr_, o.ptr_);
    std::swap(anchor_, o.anchor_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (anchor_ && --anchor_->refs == 0) delete anchor_;
    anchor_ = nullptr;
    ptr_ = nullptr;
  }
  T* get() const { return anchor_ && anchor_->alive ? ptr_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

 private:
  T* ptr_ = nullptr;
  detail::Anchor* anchor_ = nullptr;
};

// Placement of a GameObject. World values compose from the parent:
//   position = parent.position + parent.rotation * (parent.lossyScale ⊙ localPosition)
//   rotation = parent.rotation * localRotation
//   lossyScale = parent.lossyScale ⊙ localScale (per axis; shear from
//   non-uniform scale under rotation is dropped)
// World values are cached and recomputed lazily after a change above them.
// Rotations given to setters are renormalised only when they are not unit
// length (identity when zero or not finite), so unit inputs read back exactly.
class Transform : public Object {
 public:
  GameObject* gameObject() const { return gameObject_; }
  Transform* parent() const;

  Vector3 localPosition() const { return localPosition_; }
  Quaternion localRotation() const { return localRotation_; }
  Vector3 localScale() const { return localScale_; }
  void SetLocalPosition(Vector3 p);
  void SetLocalRotation(Quaternion q);
  void SetLocalScale(Vector3 s);

  Vector3 position() const;
  Quaternion rotation() const;
  Vector3 lossyScale() const;
  void SetPosition(Vector3 p);
  void SetRotation(Quaternion q);
  void SetPositionAndRotation(Vector3 p, Quaternion q);

  // The world axes of this transform: rotation * (1,0,0), (0,1,0), (0,0,1).
  Vector3 right() const { return rotation() * Vector3::Right(); }
  Vector3 up() const { return rotation() * Vector3::Up(); }
  Vector3 forward() const { return rotation() * Vector3::Forward(); }

  // Turns position and rotation by degrees about a world axis through point.
  void RotateAround(Vector3 point, Vector3 axis, float degrees);

  // Local point -> world, and back. An axis with zero lossy scale maps to 0.
  Vector3 TransformPoint(Vector3 p) const;
  Vector3 InverseTransformPoint(Vector3 p) const;
  Vector3 TransformDirection(Vector3 d) const { return rotation() * d; }
  Vector3 InverseTransformDirection(Vector3 d) const { return Inverse(rotation()) * d; }
  // TRS(position, rotation, lossyScale).
  Matrix4x4 localToWorldMatrix() const;

 private:
  friend class GameObject;
  explicit Transform(GameObject* owner) : gameObject_(owner) {}
  ~Transform() override = default;

  void MarkDirty();
  void UpdateWorld() const;

  GameObject* gameObject_;
  Vector3 localPosition_;
  Quaternion localRotation_;
  Vector3 localScale_ = Vector3::One();
  // Invariant: a dirty transform's descendants are all dirty.
  mutable bool dirty_ = false;
  mutable Vector3 worldPosition_;
  mutable Quaternion worldRotation_;
  mutable Vector3 worldScale_ = Vector3::One();
};

// Behaviour attached to a GameObject. The hooks, in the order the loop calls them:
//   Awake       inside AddComponent, before the caller sets any field; may use
//               only its own object and the objects above it.
//   Start       once, before the component's first fixed step or frame: on
//               the next frame (after its host commands) for a component added
//               by a host command or between frames; before the next step when
//               added during a step. Only while its object is active in the
//               hierarchy; never if destroyed first.
//   FixedUpdate on every fixed step, Update once per frame: only when started
//               and active in the hierarchy and not being destroyed.
//   OnDestroy   once, at the end of the frame the component (or its object)
//               was destroyed in.
class Component : public Object {
 public:
  GameObject* gameObject() const { return gameObject_; }
  Transform* transform() const;
  Scene* scene() const;
  // The runtime driving the scene; nullptr for a scene of its own.
  Runtime* runtime() const;
  // The name of the object it sits on.
  const std::string& name() const;
  bool started() const { return started_; }

 protected:
  // Only AddComponent may construct a component: the base constructor takes
  // its owner from it, so gameObject() already works in the constructor.
  Component();

 public:
  ~Component() override = default;

 protected:
  virtual void Awake() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void OnDestroy() {}

 private:
  friend class GameObject;
  friend class Scene;
  friend class Runtime;

  GameObject* gameObject_;
  bool started_ = false;
  bool destroying_ = false;  // Destroy() was called on it
  bool doomed_ = false;      // in the batch being destroyed now
};

namespace detail {
// The owner AddComponent is constructing a component for; returns the previous one.
GameObject* SetConstructingOwner(GameObject* owner);
}  // namespace detail

class GameObject : public Object {
 public:
  ~GameObject() override;

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  Scene* scene() const { return scene_; }
  Transform* transform() { return &transform_; }
  const Transform* transform() const { return &transform_; }

  void SetActive(bool active) { active_ = active; }
  bool activeSelf() const { return active_; }
  // Active and every ancestor active.
  bool activeInHierarchy() const;
  // Destroy() was called on it or an ancestor; it goes at the end of the frame.
  bool IsDestroying() const;

  GameObject* parent() const { return parent_; }
  // Direct children in sibling order.
  const std::vector<GameObject*>& children() const { return children_; }
  size_t childCount() const { return children_.size(); }
  // Throws velto::Error when index is out of range.
  GameObject* GetChild(size_t index) const;
  // First direct child with this name, active or not; nullptr when none.
  GameObject* FindChild(std::string_view name) const;
  // parent nullptr makes it a top-level object. keepWorld true keeps the
  // world position, rotation and (per axis) scale; false keeps the local
  // values. The object becomes the last sibling. Throws velto::Error for a
  // parent in another scene, itself or one of its descendants, or a parent
  // being destroyed at this moment.
  void SetParent(GameObject* parent, bool keepWorld = true);
  void SetAsLastSibling();
  size_t GetSiblingIndex() const;

  // Constructs T(args...) on this object and runs its Awake. If Awake throws
  // the component is removed again and the exception propagates.
  template <class T, class... A>
  T* AddComponent(A&&... args);
  // The first component of type T on this object only.
  template <class T>
  T* GetComponent() const;
  // The first of type T on this object, else on the nearest ancestor.
  template <class T>
  T* GetComponentInParent() const;
  // Components of type T on this object and its descendants, depth first
  // (an object's own components before its children's, children in sibling
  // order); inactive subtrees are skipped unless includeInactive.
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  // The component T of this object, added when missing: for a component that
  // cannot work without T beside it.
  template <class T>
  T* GetOrAddComponent();
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

 private:
  friend class Scene;
  GameObject(Scene* scene, std::string name);
  void Attach(std::unique_ptr<Component> c);
  std::vector<GameObject*>& Siblings();

  Scene* scene_;
  std::string name_;
  Transform transform_;
  GameObject* parent_ = nullptr;
  std::vector<GameObject*> children_;
  std::vector<std::unique_ptr<Component>> components_;
  size_t index_ = 0;  // position in Scene::objects_
  bool active_ = true;
  bool destroying_ = false;
  bool doomed_ = false;
};

class Scene {
 public:
  explicit Scene(Runtime* runtime = nullptr);
  // Destroys every object, calling OnDestroy.
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // A top-level object at the origin, identity rotation, scale 1, active.
  GameObject* CreateObject(std::string name);
  // The first object with this name that is active in the hierarchy, depth
  // first over the top-level objects in order; nullptr when none.
  GameObject* Find(std::string_view name) const;
  // The first component of type T (in creation order) on an active object.
  template <class T>
  T* FindObjectOfType() const;

  // Deferred to FlushDestroyed (the end of the frame): the object goes with
  // its children and all their components, each component's OnDestroy called
  // once. nullptr and repeated calls are ignored.
  void Destroy(GameObject* object);
  void Destroy(Component* component);
  // Carries out the pending destroys; Refs to them empty. The runtime calls it
  // at the end of each frame; a scene of its own is flushed by its owner.
  // Throws velto::Error when called from inside a component hook.
  void FlushDestroyed();

  // Runs Start on every pending component that is active and not being
  // destroyed. The runtime calls it; a scene of its own is driven by its owner.
  void RunPendingStarts();
  // While held, components added wait for ReleaseHeldStarts before they can
  // start: the runtime holds during host commands, so what a command adds
  // starts on a later frame.
  void HoldStarts(bool hold) { holdStarts_ = hold; }
  void ReleaseHeldStarts();

  const std::vector<GameObject*>& roots() const { return roots_; }
  size_t ObjectCount() const { return objects_.size(); }
  size_t ComponentCount() const { return components_.size(); }
  Runtime* runtime() const { return runtime_; }

 private:
  friend class GameObject;
  friend class Runtime;

  void Register(Component* c);
  void Unregister(Component* c);
  static bool Runnable(const Component* c);
  void DestroyAll();

  Runtime* runtime_;
  std::vector<std::unique_ptr<GameObject>> objects_;  // owner; unordered
  std::vector<GameObject*> roots_;                    // top level, in order
  std::vector<Component*> components_;                // live, in creation order
  std::vector<Component*> pendingStart_;
  std::vector<Component*> heldStart_;
  bool holdStarts_ = false;
  std::vector<Ref<GameObject>> destroyObjects_;
  std::vector<Ref<Component>> destroyComponents_;
  int hookDepth_ = 0;  // > 0 while a component hook runs
};

// ---- templates ----

template <class T, class... A>
T* GameObject::AddComponent(A&&... args) {
  static_assert(std::is_base_of_v<Component, T>, "AddComponent takes a Component type");
  GameObject* previous = detail::SetConstructingOwner(this);
  std::unique_ptr<T> c;
  try {
    c = std::make_unique<T>(std::forward<A>(args)...);
  } catch (...) {
    detail::SetConstructingOwner(previous);
    throw;
  }
  detail::SetConstructingOwner(previous);
  T* raw = c.get();
  Attach(std::move(c));
  return raw;
}

template <class T>
T* GameObject::GetComponent() const {
  for (const auto& c : components_) {
    if (auto* t = dynamic_cast<T*>(c.get())) return t;
  }
  return nullptr;
}

template <class T>
T* GameObject::GetComponentInParent() const {
  for (const GameObject* o = this; o; o = o->parent_) {
    if (T* t = o->GetComponent<T>()) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  if (!includeInactive && !activeInHierarchy()) return out;
  std::vector<const GameObject*> stack{this};
  while (!stack.empty()) {
    const GameObject* o = stack.back();
    stack.pop_back();
    for (const auto& c : o->components_) {
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    }
    for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) {
      if (includeInactive || (*it)->active_) stack.push_back(*it);
    }
  }
  return out;
}

template <class T>
T* GameObject::GetOrAddComponent() {
  if (T* t = GetComponent<T>()) return t;
  return AddComponent<T>();
}

template <class T>
T* Scene::FindObjectOfType() const {
  for (Component* c : components_) {
    if (auto* t = dynamic_cast<T*>(c); t && c->gameObject()->activeInHierarchy()) return t;
  }
  return nullptr;
}

}  // namespace velto
