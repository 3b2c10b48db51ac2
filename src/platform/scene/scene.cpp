/*
 * Keeps a tree of objects with lazily composed transforms and takes their components from Awake
 * through Start to OnDestroy. Ownership is flat: the scene's object list owns the objects, and
 * each object owns its components, while tree links and work lists are plain pointers that must be
 * cleared before anything is freed. A local change marks the subtree dirty, and the next world
 * read composes what it needs. Attach calls Awake at once, RunPendingStarts calls Start later, and
 * Destroy only queues until FlushDestroyed runs the hooks and frees. The hook depth keeps that
 * flush from running beneath a callback.
 */
#include "platform/scene/scene.h"

#include <algorithm>
#include <cmath>

#include "platform/base/error.h"
#include "platform/base/log.h"

namespace velto {

// ---- Object ----

Object::~Object() {
  // The anchor outlives the object while others still count on it, with alive telling them the
  // object is gone. The object's own count is given up here.
  anchor_->alive = false;
  if (--anchor_->refs == 0) delete anchor_;
}

// ---- Transform ----

namespace {

// Reused work list of the iterative tree walks, so the per-step transform
// updates allocate nothing once warm.
std::vector<const Transform*>& Scratch() {
  // Each walk notes the size on entry and pops back to it, so entries already on the list are left
  // alone.
  static thread_local std::vector<const Transform*> s;
  return s;
}

// Unit rotations pass bit for bit; anything else is renormalised (identity
// when zero or not finite), since every composition assumes unit length.
Quaternion Sanitize(Quaternion q) {
  float d = Dot(q, q);
  // d is the squared length, so 1e-5 allows a length error of about 5e-6. Passing such values
  // untouched keeps a rotation that is read and set again from drifting in its last bits.
  if (std::isfinite(d) && std::fabs(d - 1.0f) <= 1e-5f) return q;
  return Normalize(q);
}

// a / b per axis, 0 where b is 0.
Vector3 DivideSafe(Vector3 a, Vector3 b) {
  // A flattened axis cannot be undone, and 0 keeps infinity and NaN out of the transforms: {6, 4,
  // 5} / {2, 0, 1} gives {3, 0, 5}.
  return {b.x != 0 ? a.x / b.x : 0, b.y != 0 ? a.y / b.y : 0, b.z != 0 ? a.z / b.z : 0};
}

}  // namespace

Transform* Transform::parent() const {
  GameObject* p = gameObject_->parent();
  return p ? p->transform() : nullptr;
}

// Keeps the rule that everything below a dirty transform is dirty too. Both early exits rely on it
// to skip whole subtrees, and UpdateWorld preserves it by cleaning parents before children.
void Transform::MarkDirty() {
  if (dirty_) return;  // its descendants are dirty already
  dirty_ = true;
  auto& stack = Scratch();
  const size_t base = stack.size();
  for (GameObject* c : gameObject_->children()) stack.push_back(c->transform());
  while (stack.size() > base) {
    const Transform* t = stack.back();
    stack.pop_back();
    if (t->dirty_) continue;
    t->dirty_ = true;
    for (GameObject* c : t->gameObject_->children()) stack.push_back(c->transform());
  }
}

// Cleans just the path from the topmost dirty ancestor down to this transform; other branches stay
// dirty until they are read.
void Transform::UpdateWorld() const {
  if (!dirty_) return;
  // The dirty ancestors form an unbroken chain up from here; compose them
  // top down without recursion (hierarchies from files can be deep).
  auto& stack = Scratch();
  const size_t base = stack.size();
  // Stops at the first clean ancestor, whose world values are current. The nearest entries are
  // pushed first, so popping yields parents before their children.
  for (const Transform* t = this; t && t->dirty_; t = t->parent()) stack.push_back(t);
  while (stack.size() > base) {
    const Transform* t = stack.back();
    stack.pop_back();
    if (const Transform* p = t->parent()) {
      // The local position is scaled, then turned, then moved: under an unrotated parent at x = 1
      // with scale 2, a local x of 3 lands at 7.
      t->worldPosition_ =
          p->worldPosition_ + p->worldRotation_ * Scale(p->worldScale_, t->localPosition_);
      t->worldRotation_ = p->worldRotation_ * t->localRotation_;
      // Scales multiply axis by axis without regard to the child's rotation, so uneven scale above
      // a turned child produces no shear.
      t->worldScale_ = Scale(p->worldScale_, t->localScale_);
    } else {
      t->worldPosition_ = t->localPosition_;
      t->worldRotation_ = t->localRotation_;
      t->worldScale_ = t->localScale_;
    }
    t->dirty_ = false;
  }
}

void Transform::SetLocalPosition(Vector3 p) {
  localPosition_ = p;
  MarkDirty();
}

void Transform::SetLocalRotation(Quaternion q) {
  localRotation_ = Sanitize(q);
  MarkDirty();
}

void Transform::SetLocalScale(Vector3 s) {
  localScale_ = s;
  MarkDirty();
}

Vector3 Transform::position() const {
  UpdateWorld();
  return worldPosition_;
}

Quaternion Transform::rotation() const {
  UpdateWorld();
  return worldRotation_;
}

Vector3 Transform::lossyScale() const {
  UpdateWorld();
  return worldScale_;
}

void Transform::SetPosition(Vector3 p) {
  if (const Transform* par = parent()) {
    par->UpdateWorld();
    // Undoes the composition in UpdateWorld: with the parent at x = 1 and scale 2, a world x of 7
    // becomes (7 - 1) / 2 = 3. On an axis the parent scales to 0 the local value becomes 0,
    // whatever was asked for.
    localPosition_ =
        DivideSafe(Inverse(par->worldRotation_) * (p - par->worldPosition_), par->worldScale_);
  } else {
    localPosition_ = p;
  }
  MarkDirty();
}

void Transform::SetRotation(Quaternion q) {
  q = Sanitize(q);
  if (const Transform* par = parent()) {
    par->UpdateWorld();
    // The parent's turn is taken off on the left, matching the parent * local order used when
    // composing.
    localRotation_ = Inverse(par->worldRotation_) * q;
  } else {
    localRotation_ = q;
  }
  MarkDirty();
}

void Transform::SetPositionAndRotation(Vector3 p, Quaternion q) {
  SetPosition(p);
  SetRotation(q);
}

void Transform::RotateAround(Vector3 point, Vector3 axis, float degrees) {
  if (Normalize(axis) == Vector3::Zero()) return;  // no axis, no turn
  Quaternion r = AngleAxis(degrees, axis);
  Vector3 p = position();
  Quaternion q = rotation();
  // The offset from the point and the orientation get the same turn, so the object keeps the same
  // side toward the point. Half a turn about y around the origin takes (1, 0, 0) to (-1, 0, 0).
  SetPosition(point + r * (p - point));
  SetRotation(r * q);
}

Vector3 Transform::TransformPoint(Vector3 p) const {
  UpdateWorld();
  return worldPosition_ + worldRotation_ * Scale(worldScale_, p);
}

// Reverses TransformPoint except on axes with a world scale of 0, where the result is 0.
Vector3 Transform::InverseTransformPoint(Vector3 p) const {
  UpdateWorld();
  return DivideSafe(Inverse(worldRotation_) * (p - worldPosition_), worldScale_);
}

Matrix4x4 Transform::localToWorldMatrix() const {
  UpdateWorld();
  return Matrix4x4::TRS(worldPosition_, worldRotation_, worldScale_);
}

// ---- Component ----

namespace {
// Hands the owner to Component's constructor without a parameter, so derived classes need not pass
// it on. Being per thread, it cannot mix up constructions on different threads.
thread_local GameObject* t_constructingOwner = nullptr;
}  // namespace

// Returns the previous owner so that a caller can restore it after a nested construction.
GameObject* detail::SetConstructingOwner(GameObject* owner) {
  return std::exchange(t_constructingOwner, owner);
}

// Taking the owner also clears it, so it serves one component: another built without its own
// AddComponent call, such as a member of this one, finds null and throws.
Component::Component() : gameObject_(std::exchange(t_constructingOwner, nullptr)) {
  if (!gameObject_) throw Error("A component can only be made by GameObject::AddComponent");
}

Transform* Component::transform() const { return gameObject_->transform(); }
Scene* Component::scene() const { return gameObject_->scene(); }
Runtime* Component::runtime() const { return gameObject_->scene()->runtime(); }
const std::string& Component::name() const { return gameObject_->name(); }

// ---- GameObject ----

GameObject::GameObject(Scene* scene, std::string name)
    : scene_(scene), name_(std::move(name)), transform_(this) {}

GameObject::~GameObject() {
  // Last added goes first, so a component outlives the ones that came after it.
  while (!components_.empty()) components_.pop_back();
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* o = this; o; o = o->parent_)
    if (!o->active_) return false;
  return true;
}

// destroying_ means queued by Destroy, doomed_ means already taken up by a flush. An ancestor's
// mark counts because its whole subtree goes with it.
bool GameObject::IsDestroying() const {
  for (const GameObject* o = this; o; o = o->parent_)
    if (o->destroying_ || o->doomed_) return true;
  return false;
}

GameObject* GameObject::GetChild(size_t index) const {
  if (index >= children_.size()) {
    throw Error("GetChild: index " + std::to_string(index) + " is out of range; '" + name_ +
                "' has " + std::to_string(children_.size()) + " children");
  }
  return children_[index];
}

// Looks at direct children only and returns the first match in sibling order, active or not,
// unlike Scene::Find.
GameObject* GameObject::FindChild(std::string_view name) const {
  for (GameObject* c : children_)
    if (c->name_ == name) return c;
  return nullptr;
}

// The answer depends on parent_ at the moment of the call, so SetParent asks once before changing
// it, to remove, and once after, to append.
std::vector<GameObject*>& GameObject::Siblings() {
  return parent_ ? parent_->children_ : scene_->roots_;
}

// Every refusal comes before the first change, so a throw leaves the tree as it was. A null parent
// makes the object a root, and setting the current parent again returns early and keeps the
// sibling position.
void GameObject::SetParent(GameObject* parent, bool keepWorld) {
  if (parent == parent_) return;
  if (doomed_) throw Error("SetParent: '" + name_ + "' is being destroyed");
  if (parent) {
    if (parent->scene_ != scene_) {
      throw Error("SetParent: '" + parent->name_ + "' is in another scene than '" + name_ + "'");
    }
    // Starts at the new parent itself, which also catches an object being parented to itself. A
    // cycle would make the upward walks here and elsewhere endless.
    for (const GameObject* o = parent; o; o = o->parent_) {
      if (o == this) {
        throw Error("SetParent: '" + parent->name_ + "' is '" + name_ +
                    "' or one of its descendants");
      }
    }
    if (parent->doomed_) {
      throw Error("SetParent: '" + parent->name_ + "' is being destroyed");
    }
  }
  Vector3 position, scale;
  Quaternion rotation;
  // Read while the old parent is still linked; after the move these would be composed from the new
  // one.
  if (keepWorld) {
    position = transform_.position();
    rotation = transform_.rotation();
    scale = transform_.lossyScale();
  }

  auto& old = Siblings();
  old.erase(std::find(old.begin(), old.end(), this));
  parent_ = parent;
  Siblings().push_back(this);
  transform_.MarkDirty();

  if (keepWorld) {
    if (parent) {
      // Per axis; an axis the new parent flattens keeps its local scale.
      Vector3 ps = parent->transform_.lossyScale();
      // A world scale of 2 under a parent scale of 4 becomes a local 0.5. The field can be written
      // directly because the transform was marked dirty above and has not been read since.
      Vector3 ls = transform_.localScale_;
      transform_.localScale_ = {ps.x != 0 ? scale.x / ps.x : ls.x,
                                ps.y != 0 ? scale.y / ps.y : ls.y,
                                ps.z != 0 ? scale.z / ps.z : ls.z};
    } else {
      transform_.localScale_ = scale;
    }
    transform_.SetPosition(position);
    transform_.SetRotation(rotation);
  }
}

void GameObject::SetAsLastSibling() {
  auto& s = Siblings();
  auto it = std::find(s.begin(), s.end(), this);
  // Moves one entry to the end and keeps the order of the rest: B in A, B, C, D gives A, C, D, B.
  std::rotate(it, it + 1, s.end());
}

size_t GameObject::GetSiblingIndex() const {
  const auto& s = parent_ ? parent_->children_ : scene_->roots_;
  return static_cast<size_t>(std::find(s.begin(), s.end(), this) - s.begin());
}

// The component is owned and registered before Awake runs, so Awake can already find it on its
// object. If Awake throws, all of this is undone and the exception goes on to the caller.
void GameObject::Attach(std::unique_ptr<Component> c) {
  if (doomed_) throw Error("AddComponent: '" + name_ + "' is being destroyed");
  Component* raw = c.get();
  components_.push_back(std::move(c));
  scene_->Register(raw);
  ++scene_->hookDepth_;
  try {
    raw->Awake();
  } catch (...) {
    --scene_->hookDepth_;
    scene_->Unregister(raw);
    // Searched for again because Awake may have added further components to this object, so the
    // failed one need not be last.
    auto it = std::find_if(components_.begin(), components_.end(),
                           [raw](const auto& p) { return p.get() == raw; });
    // Moved out before the erase, so its destructor runs when the list is already consistent.
    std::unique_ptr<Component> dead = std::move(*it);
    components_.erase(it);
    throw;
  }
  --scene_->hookDepth_;
}

// ---- Scene ----

Scene::Scene(Runtime* runtime) : runtime_(runtime) {}

Scene::~Scene() { DestroyAll(); }

GameObject* Scene::CreateObject(std::string name) {
  std::unique_ptr<GameObject> o(new GameObject(this, std::move(name)));
  GameObject* raw = o.get();
  // Each object knows its slot in objects_, which lets the flush remove it without a search.
  raw->index_ = objects_.size();
  objects_.push_back(std::move(o));
  roots_.push_back(raw);
  return raw;
}

GameObject* Scene::Find(std::string_view name) const {
  // Pushed in reverse so the first root is popped first: with A holding B, followed by C, the
  // order is A, B, C. An inactive object hides its whole subtree, and objects queued for
  // destruction can still be found.
  std::vector<const GameObject*> stack(roots_.rbegin(), roots_.rend());
  while (!stack.empty()) {
    const GameObject* o = stack.back();
    stack.pop_back();
    if (!o->active_) continue;
    if (o->name_ == name) return const_cast<GameObject*>(o);
    stack.insert(stack.end(), o->children_.rbegin(), o->children_.rend());
  }
  return nullptr;
}

// Null, an object of another scene and a repeated request are ignored. The mark takes effect at
// once through Runnable, although the memory stays until the flush.
void Scene::Destroy(GameObject* object) {
  if (!object || object->scene_ != this || object->destroying_ || object->doomed_) return;
  object->destroying_ = true;
  destroyObjects_.emplace_back(object);
}

void Scene::Destroy(Component* component) {
  if (!component || component->destroying_ || component->doomed_) return;
  component->destroying_ = true;
  destroyComponents_.emplace_back(component);
}

void Scene::Register(Component* c) {
  components_.push_back(c);
  (holdStarts_ ? heldStart_ : pendingStart_).push_back(c);
}

void Scene::Unregister(Component* c) {
  std::erase(components_, c);
  std::erase(pendingStart_, c);
  std::erase(heldStart_, c);
}

// Frame calls this before it holds starts again, so components wait for one frame's delivery and
// not longer.
void Scene::ReleaseHeldStarts() {
  pendingStart_.insert(pendingStart_.end(), heldStart_.begin(), heldStart_.end());
  heldStart_.clear();
}

// Walks up to the root, so deactivating or destroying an ancestor stops callbacks at once, even
// midway through a pass.
bool Scene::Runnable(const Component* c) {
  if (c->destroying_ || c->doomed_) return false;
  for (const GameObject* o = c->gameObject_; o; o = o->parent_)
    if (!o->active_ || o->destroying_) return false;
  return true;
}

void Scene::RunPendingStarts() {
  size_t keep = 0;
  // Start may add components; they are appended and started in this pass.
  for (size_t i = 0; i < pendingStart_.size(); ++i) {
    Component* c = pendingStart_[i];
    if (!Runnable(c)) {
      // Compacts in place: from A inactive, B ready, C inactive, the list becomes A, C and is cut
      // to 2. keep never passes i, so no unread entry is overwritten.
      pendingStart_[keep++] = c;  // inactive or going: not yet, or never
      continue;
    }
    // Set before the call, so a Start that throws is logged but not retried, and the component
    // still takes part in steps and updates.
    c->started_ = true;
    ++hookDepth_;
    try {
      c->Start();
    } catch (const std::exception& e) {
      Log::Error(std::string("Start failed: ") + e.what());
    } catch (...) {
      Log::Error("Start failed: unknown exception");
    }
    --hookDepth_;
  }
  pendingStart_.resize(keep);
}

// Each round takes the queued requests, marks everything that goes, runs OnDestroy on it, then
// unlinks and frees. The depth check prevents freeing an object whose own method is still on the
// stack.
void Scene::FlushDestroyed() {
  if (hookDepth_ > 0) throw Error("FlushDestroyed cannot run inside a component hook");
  // OnDestroy may destroy more; those go in the next round.
  constexpr int kMaxRounds = 64;
  int round = 0;
  for (; round < kMaxRounds && (!destroyObjects_.empty() || !destroyComponents_.empty()); ++round) {
    std::vector<Ref<GameObject>> objects = std::move(destroyObjects_);
    std::vector<Ref<Component>> components = std::move(destroyComponents_);
    destroyObjects_.clear();
    destroyComponents_.clear();

    // Whole subtrees, pre-order; an object's components in the order added.
    std::vector<GameObject*> doomed;
    std::vector<Component*> doomedComponents;
    std::vector<GameObject*> stack;
    for (const auto& ref : objects) {
      if (GameObject* top = ref.get()) stack.push_back(top);
      while (!stack.empty()) {
        GameObject* o = stack.back();
        stack.pop_back();
        // An object queued both by itself and through an ancestor is met twice; the mark keeps it
        // from being listed and freed twice.
        if (o->doomed_) continue;
        o->doomed_ = true;
        doomed.push_back(o);
        for (const auto& c : o->components_) {
          c->doomed_ = true;
          doomedComponents.push_back(c.get());
        }
        stack.insert(stack.end(), o->children_.rbegin(), o->children_.rend());
      }
    }
    // Splits the list: components before this index die with their objects, those from it on are
    // taken singly from objects that survive.
    const size_t owned = doomedComponents.size();
    for (const auto& ref : components) {
      Component* c = ref.get();
      if (c && !c->doomed_) {
        c->doomed_ = true;
        doomedComponents.push_back(c);
      }
    }

    // Everything is still whole while OnDestroy runs.
    ++hookDepth_;
    // Called whether or not Start ever ran. A Destroy made from here enters the fresh queues, so
    // this list does not change.
    for (Component* c : doomedComponents) {
      try {
        c->OnDestroy();
      } catch (const std::exception& e) {
        Log::Error(std::string("OnDestroy failed: ") + e.what());
      } catch (...) {
        Log::Error("OnDestroy failed: unknown exception");
      }
    }
    --hookDepth_;

    // These lists hold plain pointers and the test reads the component, so they are purged while
    // the components still exist.
    auto isDoomed = [](const Component* c) { return c->doomed_; };
    std::erase_if(components_, isDoomed);
    std::erase_if(pendingStart_, isDoomed);
    std::erase_if(heldStart_, isDoomed);

    for (size_t i = owned; i < doomedComponents.size(); ++i) {
      Component* c = doomedComponents[i];
      auto& list = c->gameObject_->components_;
      auto it = std::find_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; });
      std::unique_ptr<Component> dead = std::move(*it);
      list.erase(it);
    }
    for (GameObject* o : doomed) {
      // Only the top of a doomed subtree sits in a list that survives. This runs before any
      // freeing because it reads the parent's mark.
      if (!o->parent_ || !o->parent_->doomed_) {
        auto& s = o->Siblings();
        s.erase(std::find(s.begin(), s.end(), o));
      }
    }
    // Ownership is flat, so freeing needs no recursion and no order.
    for (GameObject* o : doomed) {
      const size_t i = o->index_;
      std::unique_ptr<GameObject> dead = std::move(objects_[i]);
      // The last object fills the gap: freeing B from A, B, C, D puts D in slot 1 with index 1.
      // The order of objects_ therefore does not follow creation.
      if (i + 1 != objects_.size()) {
        objects_[i] = std::move(objects_.back());
        objects_[i]->index_ = i;
      }
      objects_.pop_back();
    }
  }
  if (round == kMaxRounds && (!destroyObjects_.empty() || !destroyComponents_.empty())) {
    Log::Error("Destroy: OnDestroy kept destroying more; the rest waits for the next frame");
  }
}

void Scene::DestroyAll() {
  // Teardown must not be stopped by a leftover depth, as FlushDestroyed would then throw out of
  // the destructor.
  hookDepth_ = 0;
  // Repeats because OnDestroy may create new objects; the bound ends teardown even if each round
  // makes more.
  for (int round = 0; round < 16 && !objects_.empty(); ++round) {
    for (GameObject* r : std::vector<GameObject*>(roots_)) Destroy(r);
    FlushDestroyed();
  }
  // Objects made by OnDestroy during teardown go without their hooks.
  pendingStart_.clear();
  heldStart_.clear();
  components_.clear();
  roots_.clear();
  // Cleared last, since it owns what the lists above point to.
  objects_.clear();
}

}  // namespace velto
