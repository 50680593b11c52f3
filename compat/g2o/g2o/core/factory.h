// Type factory: creates graph elements (vertices, edges) from their
// registered type names. Types register through a RegisterTypeProxy object,
// usually a static one next to the type's code, so that the type is known
// from library load until unload. Part of our small stand-in for the g2o
// graph-optimisation library.
//
// Thread safety: every call may come from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "g2o/core/hyper_graph_element.h"

namespace g2o {

class AbstractHyperGraphElementCreator {
 public:
  virtual ~AbstractHyperGraphElementCreator() = default;
  virtual std::unique_ptr<HyperGraphElement> construct() const = 0;
  // Type of the elements made.
  virtual const std::type_info& elementType() const = 0;
};

template <class T>
class HyperGraphElementCreator : public AbstractHyperGraphElementCreator {
 public:
  std::unique_ptr<HyperGraphElement> construct() const override { return std::make_unique<T>(); }
  const std::type_info& elementType() const override { return typeid(T); }
};

class Factory {
 public:
  // The process-wide factory (created on first use, also during static
  // initialisation).
  static Factory* instance();

  // False (nothing registered) for an empty tag, a null creator, a tag in use
  // or a type already registered under another tag.
  bool registerType(const std::string& tag, std::unique_ptr<AbstractHyperGraphElementCreator> creator);
  // False when the tag is unknown.
  bool unregisterType(const std::string& tag);

  // A new element of the type registered under the tag; null when unknown.
  std::unique_ptr<HyperGraphElement> construct(const std::string& tag) const;
  bool knowsTag(const std::string& tag) const;
  // The tag under which the element's dynamic type is registered; empty when
  // the type is not registered.
  std::string tag(const HyperGraphElement* element) const;

 private:
  Factory() = default;

  mutable std::mutex registryMutex_;
  std::map<std::string, std::unique_ptr<AbstractHyperGraphElementCreator>> creators_;
  std::map<std::type_index, std::string> tags_;
};

// Registers T under a name for the lifetime of the object.
template <class T>
class RegisterTypeProxy {
 public:
  explicit RegisterTypeProxy(const std::string& name)
      : name_(name),
        registered_(Factory::instance()->registerType(name, std::make_unique<HyperGraphElementCreator<T>>())) {}
  ~RegisterTypeProxy() {
    if (registered_) Factory::instance()->unregisterType(name_);
  }
  RegisterTypeProxy(const RegisterTypeProxy&) = delete;
  RegisterTypeProxy& operator=(const RegisterTypeProxy&) = delete;

  // False when the name or the type was already registered elsewhere.
  bool registered() const { return registered_; }

 private:
  std::string name_;
  bool registered_;
};

}  // namespace g2o
