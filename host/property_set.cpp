/*
 * Keeps named values of five kinds in one list, in order of adding, behind one mutex. The calls
 * look a property up by name or index under the lock and hand out copies, so no pointer into the
 * list leaves this code. New properties are built before the lock is taken and then moved in. The
 * owner's writes go through Set straight to Store; the host's go through HostSet, which also
 * respects the read-only flag and calls the owner's two hooks with the lock released.
 */
#include "host/property_set.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/text_copy.h"
#include "util/annotated_mutex.h"

namespace AnalogSystem {

namespace {

// One record serves all kinds, and `kind` tells which value field counts. For a choice, `integer`
// must stay a valid index into `choices`: AddProperty and Store check it, and ValueText relies on
// it.
struct Property {
  std::string name;
  std::string group;
  PropertyKind kind = PropertyKind::kNone;
  int integer = 0;  // also the index of a list
  double number = 0;
  bool flag = false;
  std::string text;
  std::vector<std::string> choices;
  PropertyFlags flags;
};

// The Store overloads write a value if the property's kind accepts it; on false the property is
// unchanged. An integer may widen to a double or select a choice.
bool Store(Property& property, int value) {
  switch (property.kind) {
    case PropertyKind::kInteger:
      property.integer = value;
      return true;
    case PropertyKind::kDouble:
      property.number = value;
      return true;
    case PropertyKind::kChoice:
      // The sign is tested before the cast, which would turn -1 into a huge index. With three
      // choices, 0 to 2 are accepted.
      if (value < 0 || static_cast<std::size_t>(value) >= property.choices.size()) return false;
      property.integer = value;
      return true;
    default:
      return false;
  }
}

// A double never goes into an integer property, not even a whole number such as 2.0, so nothing is
// rounded silently.
bool Store(Property& property, double value) {
  if (property.kind != PropertyKind::kDouble) return false;
  property.number = value;
  return true;
}

// Without this overload a bool would promote to int and be stored in integer properties.
bool Store(Property& property, bool value) {
  if (property.kind != PropertyKind::kBoolean) return false;
  property.flag = value;
  return true;
}

bool Store(Property& property, const char* value) {
  if (value == nullptr) return false;
  if (property.kind == PropertyKind::kText) {
    property.text = value;
    return true;
  }
  if (property.kind == PropertyKind::kChoice) {
    // The match is exact, and the first of equal entries wins: with choices A, B, B the text B
    // selects index 1.
    for (std::size_t i = 0; i < property.choices.size(); ++i) {
      if (property.choices[i] == value) {
        property.integer = static_cast<int>(i);
        return true;
      }
    }
  }
  return false;
}

std::string ValueText(const Property& property) {
  char number[64];
  switch (property.kind) {
    case PropertyKind::kInteger:
      std::snprintf(number, sizeof number, "%d", property.integer);
      return number;
    case PropertyKind::kDouble:
      // %g keeps six significant digits: 59.94 stays 59.94, but 1234567 becomes 1.23457e+06. Read
      // the value as a double where precision matters.
      std::snprintf(number, sizeof number, "%g", property.number);
      return number;
    case PropertyKind::kBoolean:
      return property.flag ? "true" : "false";
    case PropertyKind::kText:
      return property.text;
    case PropertyKind::kChoice:
      return property.choices[static_cast<std::size_t>(property.integer)];
    case PropertyKind::kNone:
      break;
  }
  return std::string();
}

}  // namespace

struct cPropertySet::Impl {
  // The result points into the vector, so it is good only while the lock is held and nothing is
  // added or removed. A null name finds nothing, which makes the callers treat it as a missing
  // property.
  Property* Find(const char* name) REQUIRES(mutex) {
    if (name == nullptr) return nullptr;
    for (Property& property : properties) {
      if (property.name == name) return &property;
    }
    return nullptr;
  }

  // A new property named `name` of `kind` in `group`, its value set by
  // `fill` (false refuses it), added under the rules of AddProperty. False
  // for an unusable name and when memory runs out.
  template <typename Fill>
  bool AddNew(const char* name, const char* group, PropertyKind kind, bool replace, Fill fill) EXCLUDES(mutex) {
    if (name == nullptr || name[0] == '\0') return false;
    try {
      // Building the record here keeps the copying of texts outside the lock, and a refusal by
      // `fill` drops it without touching the list.
      Property property;
      property.name = name;
      property.group = group != nullptr ? group : "";
      property.kind = kind;
      if (!fill(property)) return false;
      return Add(std::move(property), replace);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  bool Add(Property property, bool replace) EXCLUDES(mutex) {
    handcast::MutexLock lock(mutex);
    Property* existing = Find(property.name.c_str());
    if (existing != nullptr) {
      // Replacing keeps the place in the order but overwrites everything else. Flags set by
      // ModifyProperty return to their defaults, so they must be set again.
      if (!replace) return false;
      *existing = std::move(property);
      return true;
    }
    properties.push_back(std::move(property));
    return true;
  }

  // The owner's way to write: it ignores the read-only flag and calls no hook, so a device can
  // update a property that the host may not change.
  template <typename T>
  bool Set(const char* name, T value) EXCLUDES(mutex) {
    handcast::MutexLock lock(mutex);
    Property* property = Find(name);
    return property != nullptr && Store(*property, value);
  }

  mutable handcast::Mutex mutex;
  std::vector<Property> properties GUARDED_BY(mutex);  // in order of adding
};

cPropertySet::cPropertySet() : impl(new Impl) {}

cPropertySet::~cPropertySet() = default;

bool cPropertySet::AddProperty(const char* name, const char* const* choices, int choiceCount, int initialIndex,
                               const char* group, bool replace) {
  // Requiring at least one choice and an index within range makes the selection valid from the
  // start.
  if (choices == nullptr || choiceCount < 1 || initialIndex < 0 || initialIndex >= choiceCount) {
    return false;
  }
  return impl->AddNew(name, group, PropertyKind::kChoice, replace, [&](Property& property) {
    for (int i = 0; i < choiceCount; ++i) {
      // One null entry refuses the whole property, including the choices already copied.
      if (choices[i] == nullptr) return false;
      property.choices.emplace_back(choices[i]);
    }
    property.integer = initialIndex;
    return true;
  });
}

bool cPropertySet::AddProperty(const char* name, int initial, const char* group, bool replace) {
  return impl->AddNew(name, group, PropertyKind::kInteger, replace, [&](Property& property) {
    property.integer = initial;
    return true;
  });
}

bool cPropertySet::AddProperty(const char* name, double initial, const char* group, bool replace) {
  return impl->AddNew(name, group, PropertyKind::kDouble, replace, [&](Property& property) {
    property.number = initial;
    return true;
  });
}

bool cPropertySet::AddProperty(const char* name, bool initial, const char* group, bool replace) {
  return impl->AddNew(name, group, PropertyKind::kBoolean, replace, [&](Property& property) {
    property.flag = initial;
    return true;
  });
}

// A null initial text counts as empty here, whereas SetProperty refuses a null value.
bool cPropertySet::AddProperty(const char* name, const char* initial, const char* group, bool replace) {
  return impl->AddNew(name, group, PropertyKind::kText, replace, [&](Property& property) {
    property.text = initial != nullptr ? initial : "";
    return true;
  });
}

bool cPropertySet::RemoveProperty(const char* name) {
  handcast::MutexLock lock(impl->mutex);
  Property* property = impl->Find(name);
  if (property == nullptr) return false;
  // The pointer's distance from the start of the vector is the index to erase. Later properties
  // move down by one: after index 1 is removed, the former index 2 answers as 1.
  impl->properties.erase(impl->properties.begin() + (property - impl->properties.data()));
  return true;
}

bool cPropertySet::HasProperty(const char* name) const {
  handcast::MutexLock lock(impl->mutex);
  return impl->Find(name) != nullptr;
}

// Sets all four flags together, so a caller who wants to change one must pass the current values
// of the others.
bool cPropertySet::ModifyProperty(const char* name, bool readOnly, bool hidden, bool advanced, bool persistent) {
  handcast::MutexLock lock(impl->mutex);
  Property* property = impl->Find(name);
  if (property == nullptr) return false;
  property->flags = PropertyFlags{readOnly, hidden, advanced, persistent};
  return true;
}

bool cPropertySet::GetPropertyFlags(const char* name, PropertyFlags& flags) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  if (property == nullptr) return false;
  flags = property->flags;
  return true;
}

// Copying a text can run out of memory, which is reported as false; the numeric and boolean
// versions store without allocating.
bool cPropertySet::SetProperty(const char* name, const char* value) {
  try {
    return impl->Set(name, value);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool cPropertySet::SetProperty(const char* name, int value) { return impl->Set(name, value); }

bool cPropertySet::SetProperty(const char* name, bool value) { return impl->Set(name, value); }

bool cPropertySet::SetProperty(const char* name, double value) { return impl->Set(name, value); }

// For a choice this gives the index. A double is refused instead of cut, and on false `value` is
// untouched, as in the other overloads.
bool cPropertySet::GetProperty(const char* name, int& value) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  if (property == nullptr) return false;
  if (property->kind != PropertyKind::kInteger && property->kind != PropertyKind::kChoice) {
    return false;
  }
  value = property->integer;
  return true;
}

bool cPropertySet::GetProperty(const char* name, bool& value) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  if (property == nullptr || property->kind != PropertyKind::kBoolean) return false;
  value = property->flag;
  return true;
}

bool cPropertySet::GetProperty(const char* name, double& value) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  if (property == nullptr) return false;
  if (property->kind == PropertyKind::kDouble) {
    value = property->number;
    return true;
  }
  // Integers widen to double, but a choice's index is not offered as a number here.
  if (property->kind == PropertyKind::kInteger) {
    value = property->integer;
    return true;
  }
  return false;
}

// Works for every kind, through ValueText. The result is -1 for a missing property and also when
// memory runs out.
int cPropertySet::GetPropertyText(const char* name, char* text, int capacity) const {
  try {
    handcast::MutexLock lock(impl->mutex);
    const Property* property = impl->Find(name);
    if (property == nullptr) return -1;
    return internal::CopyText(ValueText(*property), text, capacity);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

PropertyKind cPropertySet::GetPropertyKind(const char* name) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  return property != nullptr ? property->kind : PropertyKind::kNone;
}

int cPropertySet::GetPropertyGroup(const char* name, char* text, int capacity) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  if (property == nullptr) return -1;
  return internal::CopyText(property->group, text, capacity);
}

// Zero means either a missing property or one that is not a choice.
int cPropertySet::ChoiceCount(const char* name) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  if (property == nullptr) return 0;
  return static_cast<int>(property->choices.size());
}

int cPropertySet::GetChoiceText(const char* name, int index, char* text, int capacity) const {
  handcast::MutexLock lock(impl->mutex);
  const Property* property = impl->Find(name);
  // Other kinds have no choices, so for them every index is out of range and no test of the kind
  // is needed.
  if (property == nullptr || index < 0 || static_cast<std::size_t>(index) >= property->choices.size()) {
    return -1;
  }
  return internal::CopyText(property->choices[static_cast<std::size_t>(index)], text, capacity);
}

int cPropertySet::PropertyCount() const {
  handcast::MutexLock lock(impl->mutex);
  return static_cast<int>(impl->properties.size());
}

// The count and each name are read under separate locks, so a loop over the indexes must expect -1
// if the set shrinks meanwhile.
int cPropertySet::GetPropertyName(int index, char* text, int capacity) const {
  handcast::MutexLock lock(impl->mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= impl->properties.size()) return -1;
  return internal::CopyText(impl->properties[static_cast<std::size_t>(index)].name, text, capacity);
}

// The host's way to write: check, ask the owner, store, tell the owner. This first look spares the
// owner a question about a property that is missing or read-only.
template <typename T>
bool cPropertySet::HostSet(const char* name, T value) {
  {
    handcast::MutexLock lock(impl->mutex);
    const Property* property = impl->Find(name);
    if (property == nullptr || property->flags.readOnly) return false;
  }
  // The owner is asked and told without the lock, so that it may read and
  // write this set from its reaction.
  if (!AllowHostChange(name)) return false;
  {
    // The property must be looked up and checked again, because the owner's hook or another thread
    // may have removed, replaced or locked it while the mutex was free. A pointer kept from the
    // first look could dangle.
    handcast::MutexLock lock(impl->mutex);
    Property* property = impl->Find(name);
    if (property == nullptr || property->flags.readOnly || !Store(*property, value)) return false;
  }
  // Called after the store, so the owner reads the new value. There is no comparison with the old
  // one: setting 5 over 5 is also reported.
  HostChangedProperty(name);
  return true;
}

bool cPropertySet::HostSetProperty(const char* name, const char* value) {
  try {
    return HostSet(name, value);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool cPropertySet::HostSetProperty(const char* name, int value) { return HostSet(name, value); }

bool cPropertySet::HostSetProperty(const char* name, bool value) { return HostSet(name, value); }

bool cPropertySet::HostSetProperty(const char* name, double value) { return HostSet(name, value); }

// By default a set accepts host changes and ignores the notice that follows; cPluginDeviceBase
// passes both hooks on to its own.
bool cPropertySet::AllowHostChange(const char*) { return true; }

void cPropertySet::HostChangedProperty(const char*) {}

}  // namespace AnalogSystem
