// The component tree: every long-lived object of the program (the application, the data
// modules, their tables, data sources and formats, the dialog) is a TComponent owned by
// another. An owner frees the components it owns, last created first, when it is destroyed.
// Components may also ask to be told when another component goes away (FreeNotification), so
// that references between siblings (a table's master source, say) are cleared in time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp {

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  // The new component joins `owner`'s list (at its end) unless owner is null.
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }

  // The first owned component, in ownership order, whose name equals `name` ignoring ASCII
  // letter case; none for an empty name.
  TComponent* FindComponent(std::string_view name) const;

  // Asks to receive Notification(this_component, opRemove) when `other` is destroyed.
  void FreeNotification(TComponent* other);

  // Loading: while a container creates its components, they are "loading"; Loaded() runs on
  // each once the container is complete (a table with Active set opens then).
  bool IsLoading() const { return loading_; }
  bool IsDestroying() const { return destroying_; }
  void BeginLoading() { loading_ = true; }
  // Clears the loading state and calls Loaded().
  void EndLoading();

 protected:
  // Called on the owner and on every subscriber when `component` is inserted or removed.
  virtual void Notification(TComponent* component, TOperation operation);
  virtual void Loaded() {}
  // Derived destructors call this first so that owned components go while the derived part
  // is still alive.
  void DestroyComponents();
  void MarkDestroying() { destroying_ = true; }

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  bool loading_ = false;
  bool destroying_ = false;
};

}  // namespace qp
