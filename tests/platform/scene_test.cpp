/*
 * Checks the object tree of a Scene without a Runtime: creation, lookup, parenting, component
 * hooks and destruction. AddComponent constructs a component and runs its Awake at once, while
 * Destroy just marks things. The tests call FlushDestroyed themselves where a running frame would
 * do it, and that call runs OnDestroy, removes the marked objects and empties the Refs to them.
 * Small component types record what their hooks see, partly in a journal that must outlive the
 * scene.
 */
#include "platform/scene/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/error.h"

namespace velto {
namespace {

// Records its hooks into a shared journal as "hook:name".
class Probe : public Component {
 public:
  // Without a journal the probe stays silent, which suits the lookup tests.
  explicit Probe(std::vector<std::string>* journal = nullptr) : journal_(journal) {
    // Read in the constructor on purpose: the owner is already set at this point, before Awake.
    ownerInConstructor = gameObject() != nullptr;
  }
  int setting = 0;
  // Starts at -1 so that an Awake that never ran differs from one that saw the default 0.
  int settingSeenByAwake = -1;
  bool ownerInConstructor = false;

 protected:
  void Awake() override {
    settingSeenByAwake = setting;
    Note("Awake");
  }
  void OnDestroy() override { Note("OnDestroy"); }
  void Note(const char* hook) {
    if (journal_) journal_->push_back(std::string(hook) + ":" + name());
  }

 private:
  std::vector<std::string>* journal_;
};

// A second type without behaviour, to show that lookups go by type.
class Other : public Component {};

class ThrowsInAwake : public Component {
 protected:
  void Awake() override { throw Error("no"); }
};

TEST(Scene, CreateObjectIsTopLevelAtRestAndActive) {
  Scene scene;
  GameObject* o = scene.CreateObject("o");
  EXPECT_EQ(o->name(), "o");
  EXPECT_EQ(o->parent(), nullptr);
  EXPECT_EQ(o->transform()->position(), Vector3::Zero());
  EXPECT_EQ(o->transform()->rotation(), Quaternion::Identity());
  EXPECT_EQ(o->transform()->localScale(), Vector3::One());
  EXPECT_TRUE(o->activeSelf() && o->activeInHierarchy());
  EXPECT_EQ(scene.roots(), std::vector<GameObject*>{o});
  EXPECT_EQ(scene.ObjectCount(), 1u);
}

// The tree is a > x > target, with a second "target" as a later root. The deep one is found first
// because the whole of a is searched before the next root.
TEST(Scene, FindIsDepthFirstAndSkipsInactive) {
  Scene scene;
  GameObject* a = scene.CreateObject("a");
  GameObject* a1 = scene.CreateObject("x");
  a1->SetParent(a);
  GameObject* a1deep = scene.CreateObject("target");
  a1deep->SetParent(a1);
  GameObject* b = scene.CreateObject("target");  // later root, same name
  EXPECT_EQ(scene.Find("target"), a1deep);
  a1->SetActive(false);
  EXPECT_FALSE(a1deep->activeInHierarchy());
  // Switching off the parent leaves the child's own flag alone, but Find goes by the state of the
  // whole branch.
  EXPECT_TRUE(a1deep->activeSelf());
  EXPECT_EQ(scene.Find("target"), b);
  EXPECT_EQ(scene.Find("x"), nullptr);
  EXPECT_EQ(scene.Find("nobody"), nullptr);
}

TEST(Scene, DestroyIsDeferredRecursiveAndEmptiesRefs) {
  std::vector<std::string> journal;
  Scene scene;
  GameObject* keep = scene.CreateObject("keep");
  GameObject* root = scene.CreateObject("root");
  GameObject* child = scene.CreateObject("child");
  GameObject* grandchild = scene.CreateObject("grandchild");
  child->SetParent(root);
  grandchild->SetParent(child);
  root->AddComponent<Probe>(&journal);
  // Added before the child's probe on purpose: the expected OnDestroy order, parent before child,
  // then comes from the tree and not from the order of adding.
  grandchild->AddComponent<Probe>(&journal);
  child->AddComponent<Probe>(&journal);
  // Drops the Awake entries so that the journal holds OnDestroy alone.
  journal.clear();

  Ref<GameObject> rRoot = root, rGrand = grandchild;
  Ref<Probe> rProbe = grandchild->GetComponent<Probe>();
  Ref<Transform> rTransform = child->transform();
  scene.Destroy(root);
  // Repeated requests and requests for something already going are accepted and must not lead to a
  // second OnDestroy.
  scene.Destroy(child);  // already going with its parent
  scene.Destroy(root);   // twice
  EXPECT_TRUE(rRoot && rGrand && rProbe && rTransform) << "nothing goes before the frame ends";
  EXPECT_TRUE(grandchild->IsDestroying());
  EXPECT_TRUE(journal.empty());

  scene.FlushDestroyed();
  EXPECT_FALSE(rRoot);
  EXPECT_FALSE(rGrand);
  EXPECT_FALSE(rProbe);
  EXPECT_FALSE(rTransform);
  EXPECT_EQ(rProbe.get(), nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"OnDestroy:root", "OnDestroy:child",
                                               "OnDestroy:grandchild"}));
  EXPECT_EQ(scene.ObjectCount(), 1u);
  // The object "keep" still has its transform, so transforms are not part of this count.
  EXPECT_EQ(scene.ComponentCount(), 0u);
  EXPECT_EQ(scene.roots(), std::vector<GameObject*>{keep});
  scene.FlushDestroyed();
  EXPECT_EQ(journal.size(), 3u) << "OnDestroy runs once";
}

TEST(Scene, DestroyComponentLeavesTheObject) {
  std::vector<std::string> journal;
  Scene scene;
  GameObject* o = scene.CreateObject("o");
  Probe* p = o->AddComponent<Probe>(&journal);
  o->AddComponent<Other>();
  Ref<Probe> ref = p;
  scene.Destroy(p);
  // Until the flush a marked component can still be looked up.
  EXPECT_EQ(o->GetComponent<Probe>(), p);
  scene.FlushDestroyed();
  EXPECT_FALSE(ref);
  EXPECT_EQ(o->GetComponent<Probe>(), nullptr);
  EXPECT_NE(o->GetComponent<Other>(), nullptr);
  EXPECT_EQ(journal.back(), "OnDestroy:o");
  EXPECT_EQ(scene.ComponentCount(), 1u);
}

// Destroys another object from its OnDestroy, and notes what it still sees.
class Chain : public Component {
 public:
  GameObject* next = nullptr;
  // Static, because the component itself is gone when the test reads the value.
  static inline int siblingsAtDestroy = -1;

 protected:
  void OnDestroy() override {
    // Reads the parent, so the component must sit on an object that has one.
    siblingsAtDestroy = static_cast<int>(gameObject()->parent()->childCount());
    if (next) scene()->Destroy(next);
  }
};

// Destroying p takes a and b along. The OnDestroy on a then marks "far", an unrelated root, and
// the running flush must pick that up as well, which leaves no objects.
TEST(Scene, DestroysRequestedByOnDestroyRunInTheSameFlush) {
  Scene scene;
  GameObject* parent = scene.CreateObject("p");
  GameObject* a = scene.CreateObject("a");
  GameObject* b = scene.CreateObject("b");
  a->SetParent(parent);
  b->SetParent(parent);
  GameObject* far = scene.CreateObject("far");
  a->AddComponent<Chain>()->next = far;
  Ref<GameObject> farRef = far;
  scene.Destroy(parent);
  scene.FlushDestroyed();
  // Both a and b are still attached to p when the hook counts them, so nothing is detached before
  // its OnDestroy has run.
  EXPECT_EQ(Chain::siblingsAtDestroy, 2) << "the subtree is whole during OnDestroy";
  EXPECT_FALSE(farRef);
  EXPECT_EQ(scene.ObjectCount(), 0u);
}

TEST(Scene, AwakeRunsInsideAddBeforeTheCallerSetsFields) {
  std::vector<std::string> journal;
  Scene scene;
  GameObject* o = scene.CreateObject("o");
  Probe* p = o->AddComponent<Probe>(&journal);
  // Too late for Awake, which ran inside AddComponent and saw 0. Settings that Awake needs have to
  // come in through the constructor.
  p->setting = 7;
  EXPECT_EQ(journal, std::vector<std::string>{"Awake:o"});
  EXPECT_EQ(p->settingSeenByAwake, 0);
  EXPECT_TRUE(p->ownerInConstructor);
  EXPECT_EQ(p->gameObject(), o);
  EXPECT_EQ(p->transform(), o->transform());
}

TEST(Scene, AwakeFailureRemovesTheComponent) {
  Scene scene;
  GameObject* o = scene.CreateObject("o");
  // The error reaches the caller, and the half-made component is taken off the object again.
  EXPECT_THROW(o->AddComponent<ThrowsInAwake>(), Error);
  EXPECT_TRUE(o->components().empty());
  EXPECT_EQ(scene.ComponentCount(), 0u);
}

TEST(Scene, ComponentsAreMadeOnlyThroughAddComponent) {
  // A component constructed directly has no owner to belong to, so its constructor throws.
  EXPECT_THROW({ Other stray; }, Error);
}

TEST(Scene, ComponentLookups) {
  Scene scene;
  GameObject* root = scene.CreateObject("root");
  GameObject* a = scene.CreateObject("a");
  GameObject* a1 = scene.CreateObject("a1");
  GameObject* b = scene.CreateObject("b");
  a->SetParent(root);
  a1->SetParent(a);
  b->SetParent(root);
  // Added in the order root, a1, b, a, while the searches below return root, a, a1, b: results
  // follow the tree, each parent before its children.
  Probe* pRoot = root->AddComponent<Probe>();
  Probe* pA1 = a1->AddComponent<Probe>();
  Probe* pB = b->AddComponent<Probe>();
  Probe* pA = a->AddComponent<Probe>();
  Other* other = root->AddComponent<Other>();

  EXPECT_EQ(a->GetComponent<Probe>(), pA);
  EXPECT_EQ(a->GetComponent<Other>(), nullptr) << "self only";
  EXPECT_EQ(a1->GetComponentInParent<Other>(), other);
  // The upward search starts at the object itself, so a1 finds its own probe before the one on
  // root.
  EXPECT_EQ(a1->GetComponentInParent<Probe>(), pA1);
  EXPECT_EQ(root->GetComponentsInChildren<Probe>(), (std::vector<Probe*>{pRoot, pA, pA1, pB}));
  // Asking for the base type matches the four probes and the one Other. Transforms are not among
  // them.
  EXPECT_EQ(root->GetComponentsInChildren<Component>().size(), 5u);

  a->SetActive(false);
  EXPECT_EQ(root->GetComponentsInChildren<Probe>(), (std::vector<Probe*>{pRoot, pB}));
  EXPECT_EQ(root->GetComponentsInChildren<Probe>(true), (std::vector<Probe*>{pRoot, pA, pA1, pB}));
  // a1 is switched on itself but hangs below the inactive a, so even a search that starts at a1
  // finds nothing.
  EXPECT_TRUE(a1->GetComponentsInChildren<Probe>().empty());
  EXPECT_EQ(scene.FindObjectOfType<Probe>(), pRoot);
  root->SetActive(false);
  EXPECT_EQ(scene.FindObjectOfType<Probe>(), nullptr);

  // An existing component is returned as it is. Just the missing Other is added, which makes two.
  EXPECT_EQ(b->GetOrAddComponent<Probe>(), pB);
  EXPECT_NE(b->GetOrAddComponent<Other>(), nullptr);
  EXPECT_EQ(b->components().size(), 2u);
}

TEST(Scene, ChildrenAreOrderedAndFoundByName) {
  Scene scene;
  GameObject* p = scene.CreateObject("p");
  GameObject* x = scene.CreateObject("x");
  GameObject* y = scene.CreateObject("y");
  GameObject* z = scene.CreateObject("z");
  // SetParent appends, so the children end up in the order of the calls.
  for (GameObject* c : {x, y, z}) c->SetParent(p);
  GameObject* deep = scene.CreateObject("deep");
  deep->SetParent(x);
  x->SetActive(false);

  EXPECT_EQ(p->FindChild("x"), x) << "inactive children count";
  EXPECT_EQ(p->FindChild("deep"), nullptr) << "direct children only";
  EXPECT_EQ(p->GetChild(1), y);
  EXPECT_THROW(p->GetChild(3), Error);
  x->SetAsLastSibling();
  EXPECT_EQ(p->children(), (std::vector<GameObject*>{y, z, x}));
  EXPECT_EQ(x->GetSiblingIndex(), 2u);
  // A null parent makes y a root again, placed behind the existing roots.
  y->SetParent(nullptr);
  EXPECT_EQ(p->children(), (std::vector<GameObject*>{z, x}));
  EXPECT_EQ(scene.roots(), (std::vector<GameObject*>{p, y}));
  // Roots have an order among themselves too, and it changes the same way as that of children.
  p->SetAsLastSibling();
  EXPECT_EQ(scene.roots(), (std::vector<GameObject*>{y, p}));
}

// The object itself, one of its descendants and an object from another scene are all refused as
// parent, and a refused call leaves the tree as it was.
TEST(Scene, SetParentRefusesCycles) {
  Scene scene, otherScene;
  GameObject* a = scene.CreateObject("a");
  GameObject* b = scene.CreateObject("b");
  b->SetParent(a);
  EXPECT_THROW(a->SetParent(a), Error);
  EXPECT_THROW(a->SetParent(b), Error);
  EXPECT_THROW(a->SetParent(otherScene.CreateObject("elsewhere")), Error);
  EXPECT_EQ(b->parent(), a);
  EXPECT_EQ(a->parent(), nullptr);
}

TEST(Scene, RefIsAWeakCheapHandle) {
  // A handle stays as small as two pointers, whatever it refers to.
  static_assert(sizeof(Ref<GameObject>) == 2 * sizeof(void*));
  Ref<Probe> outlives;
  Ref<Component> asBase;
  {
    Scene scene;
    Probe* p = scene.CreateObject("o")->AddComponent<Probe>();
    outlives = p;
    // A Ref to a derived type converts to a Ref to its base and keeps tracking the same component.
    asBase = outlives;
    Ref<Probe> copy = outlives;
    EXPECT_EQ(copy, outlives);
    EXPECT_EQ(asBase.get(), p);
    EXPECT_EQ(outlives->gameObject()->name(), "o");
  }  // the scene's teardown destroys everything
  // The handles outlive the scene itself, so testing one must work without the scene.
  EXPECT_FALSE(outlives);
  EXPECT_FALSE(asBase);
  EXPECT_FALSE(Ref<GameObject>());
  EXPECT_FALSE(Ref<GameObject>(nullptr));
}

TEST(Scene, TeardownCallsOnDestroy) {
  // Declared outside the inner block because the scene's destructor writes into it.
  std::vector<std::string> journal;
  {
    Scene scene;
    scene.CreateObject("a")->AddComponent<Probe>(&journal);
    journal.clear();
  }
  EXPECT_EQ(journal, std::vector<std::string>{"OnDestroy:a"});
}

}  // namespace
}  // namespace velto
