#include "platform/Component.h"

#include <algorithm>

#include "platform/Text.h"

namespace qp {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  DestroyComponents();
  // Tell everyone who asked, then the owner and its other components.
  std::vector<TComponent*> subscribers;
  // Emptied before the calls, so a subscriber that calls RemoveFreeNotification from its
  // Notification cannot disturb the loop.
  subscribers.swap(free_notifies_);
  for (TComponent* s : subscribers) {
    auto& back = s->free_notifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    // The derived part of this object is already gone, so a receiver may compare the pointer but
    // not use it as its former type.
    s->Notification(this, TOperation::opRemove);
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    delete last;  // its destructor removes it from components_
  }
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameText(c->Name(), name)) return c;
  }
  return nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), other) == free_notifies_.end()) {
    free_notifies_.push_back(other);
  }
  // Recorded on both sides, so whichever goes first can strike itself from the other's list and
  // leave no dangling pointer there.
  if (std::find(other->free_notifies_.begin(), other->free_notifies_.end(), this) ==
      other->free_notifies_.end()) {
    other->free_notifies_.push_back(this);
  }
}

void TComponent::EndLoading() {
  loading_ = false;
  Loaded();
}

void TComponent::Notification(TComponent* component, TOperation operation) {}

void TComponent::InsertComponent(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
  // Runs inside the base constructor of `component`, whose derived part does not exist yet.
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) return;
  components_.erase(it);
  component->owner_ = nullptr;
  // The owner and the siblings hear of the removal, as a form's components do.
  Notification(component, TOperation::opRemove);
  // Walks a copy, so a Notification override that adds a component does not invalidate the loop.
  for (TComponent* sibling : std::vector<TComponent*>(components_)) {
    sibling->Notification(component, TOperation::opRemove);
  }
}

}  // namespace qp
