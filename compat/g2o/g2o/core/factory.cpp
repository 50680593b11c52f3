/*
 * Keeps two maps in step under one mutex: tag to creator for making elements, and element type to
 * tag for naming them. Registration fills both or refuses, and unregistering empties both.
 */
#include "g2o/core/factory.h"

namespace g2o {

Factory* Factory::instance() {
  // Constructed inside the first proxy's constructor at the latest, so it outlives static proxies,
  // whose destructors still call it.
  static Factory factory;
  return &factory;
}

bool Factory::registerType(const std::string& tag, std::unique_ptr<AbstractHyperGraphElementCreator> creator) {
  if (tag.empty() || creator == nullptr) return false;
  const std::type_index type(creator->elementType());
  std::lock_guard<std::mutex> lock(registryMutex_);
  if (creators_.count(tag) != 0 || tags_.count(type) != 0) return false;
  tags_.emplace(type, tag);
  creators_.emplace(tag, std::move(creator));
  return true;
}

bool Factory::unregisterType(const std::string& tag) {
  std::lock_guard<std::mutex> lock(registryMutex_);
  const auto it = creators_.find(tag);
  if (it == creators_.end()) return false;
  // The type is read from the creator, so this must precede the creator's erasure.
  tags_.erase(std::type_index(it->second->elementType()));
  creators_.erase(it);
  return true;
}

std::unique_ptr<HyperGraphElement> Factory::construct(const std::string& tag) const {
  std::lock_guard<std::mutex> lock(registryMutex_);
  const auto it = creators_.find(tag);
  // The element's constructor runs with the mutex held; calling the factory from there would
  // deadlock.
  return it == creators_.end() ? nullptr : it->second->construct();
}

bool Factory::knowsTag(const std::string& tag) const {
  std::lock_guard<std::mutex> lock(registryMutex_);
  return creators_.count(tag) != 0;
}

std::string Factory::tag(const HyperGraphElement* element) const {
  if (element == nullptr) return std::string();
  std::lock_guard<std::mutex> lock(registryMutex_);
  // Elements are polymorphic, so typeid gives the dynamic type, not the base.
  const auto it = tags_.find(std::type_index(typeid(*element)));
  return it == tags_.end() ? std::string() : it->second;
}

}  // namespace g2o
