/*
 * Keeps heap objects behind raw pointers and deletes them when they are unregistered, replaced or
 * the registry dies. The shared base holds the container, iteration and comparison, and leaves
 * freeing and cloning to its two children: one maps a unique key to an object, the other keeps a
 * list in registration order and searches it with a predicate. Copying goes through
 * reinitDeepCopy, which empties the target and then registers a fresh clone of each source entry.
 */
#pragma once
// Owning registries the loggers and configuration sets are built on. None
// locks by itself; owners lock around them.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "grendax/threading.h"

namespace el {
namespace base {
namespace utils {

template <typename T_Ptr, typename Container>
class AbstractRegistry : public threading::ThreadSafe {
 public:
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;

  AbstractRegistry() = default;
  AbstractRegistry(const AbstractRegistry&) = delete;
  AbstractRegistry& operator=(const AbstractRegistry&) = delete;

  bool operator==(const AbstractRegistry& other) const {
    // Equal sizes are settled first, so the loop below can advance both iterators while testing
    // just one of them against its end.
    if (size() != other.size()) return false;
    auto a = list_.begin();
    auto b = other.list_.begin();
    for (; a != list_.end(); ++a, ++b)
      if (!(*a == *b)) return false;
    return true;
  }
  bool operator!=(const AbstractRegistry& other) const { return !(*this == other); }

  virtual iterator begin() noexcept { return list_.begin(); }
  virtual iterator end() noexcept { return list_.end(); }
  virtual const_iterator cbegin() const noexcept { return list_.cbegin(); }
  virtual const_iterator cend() const noexcept { return list_.cend(); }
  virtual bool empty() const noexcept { return list_.empty(); }
  virtual std::size_t size() const noexcept { return list_.size(); }
  virtual Container& list() { return list_; }
  virtual const Container& list() const { return list_; }
  virtual void unregisterAll() = 0;

 protected:
  virtual void deepCopy(const AbstractRegistry<T_Ptr, Container>&) = 0;
  // The old entries are deleted before the source is read, so sr must be a different registry;
  // given itself, it would end up empty.
  void reinitDeepCopy(const AbstractRegistry<T_Ptr, Container>& sr) {
    unregisterAll();
    deepCopy(sr);
  }

  Container list_;
};

// With the default key type the map hashes and compares the pointer, not the text, so a lookup
// needs the same address that was registered.
template <typename T_Ptr, typename T_Key = const char*>
class Registry : public AbstractRegistry<T_Ptr, std::unordered_map<T_Key, T_Ptr*>> {
 public:
  using Base = AbstractRegistry<T_Ptr, std::unordered_map<T_Key, T_Ptr*>>;
  Registry() = default;
  // Freeing happens here and not in the base, where unregisterAll is pure virtual and the
  // container would drop the pointers without deleting them.
  ~Registry() override { unregisterAll(); }

  void unregisterAll() override {
    for (auto& p : this->list_) delete p.second;
    this->list_.clear();
  }
  // Takes ownership of ptr. The old entry goes first because insert leaves an existing key
  // untouched, which would leak the new object. Neither ptr nor uniqKey may belong to the entry
  // being replaced: both are used after it is deleted.
  virtual void registerNew(const T_Key& uniqKey, T_Ptr* ptr) {
    unregister(uniqKey);
    this->list_.insert(std::make_pair(uniqKey, ptr));
  }
  void unregister(const T_Key& uniqKey) {
    auto it = this->list_.find(uniqKey);
    if (it == this->list_.end()) return;
    T_Ptr* existing = it->second;
    // Erased before the delete, so a destructor that looks into the registry no longer finds the
    // dying object.
    this->list_.erase(it);
    delete existing;
  }
  T_Ptr* get(const T_Key& uniqKey) {
    auto it = this->list_.find(uniqKey);
    return it == this->list_.end() ? nullptr : it->second;
  }

 protected:
  void deepCopy(const Base& sr) override {
    for (auto it = sr.cbegin(); it != sr.cend(); ++it) registerNew(it->first, new T_Ptr(*it->second));
  }
};

template <typename T_Ptr, typename Pred>
class RegistryWithPred : public AbstractRegistry<T_Ptr, std::vector<T_Ptr*>> {
 public:
  using Base = AbstractRegistry<T_Ptr, std::vector<T_Ptr*>>;
  RegistryWithPred() = default;
  ~RegistryWithPred() override { unregisterAll(); }

  void unregisterAll() override {
    for (T_Ptr* p : this->list_) delete p;
    this->list_.clear();
  }
  // Deletes the object and nulls the caller's pointer when it is in the list; otherwise the
  // pointer is left as it was. Pass a separate variable, not an element of list_: erase shifts the
  // later elements, and the reference would then name another object.
  virtual void unregister(T_Ptr*& ptr) {
    if (ptr == nullptr) return;
    auto it = std::find(this->list_.begin(), this->list_.end(), ptr);
    if (it == this->list_.end()) return;
    this->list_.erase(it);
    delete ptr;
    ptr = nullptr;
  }
  // Takes ownership without looking for duplicates. The same pointer registered twice would be
  // deleted twice by unregisterAll, and a null one would be dereferenced by deepCopy.
  virtual void registerNew(T_Ptr* ptr) { this->list_.push_back(ptr); }

  template <typename T, typename T2>
  T_Ptr* get(const T& arg1, const T2 arg2) {
    // The predicate is built once from both arguments, then tried in registration order; the
    // earliest match wins.
    Pred pred(arg1, arg2);
    for (T_Ptr* p : this->list_)
      if (pred(p)) return p;
    return nullptr;
  }

 protected:
  void deepCopy(const Base& sr) override {
    for (auto it = sr.cbegin(); it != sr.cend(); ++it) registerNew(new T_Ptr(**it));
  }
};

}  // namespace utils
}  // namespace base
}  // namespace el
