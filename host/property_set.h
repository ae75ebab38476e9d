// cPropertySet: the host's typed, named properties of a device or a channel.
//
// A property has a kind fixed when it is added (integer, double, boolean,
// text, or a list of choices whose value is the index of the chosen text), a
// group it is shown in, and four attribute flags. Two sides write properties:
// - the device side (`SetProperty`), the plug-in's own writes, which nobody is
//   told about;
// - the host side (`HostSetProperty`), a change made by the host or its user.
//   It is refused for read-only properties and when the owner's
//   `AllowHostChange` says no; after the value is stored, and with no lock
//   held, the owner's `HostChangedProperty` runs on the caller's thread.
//
// Writes keep the kind: an integer may go into an integer, a double or a list
// (as the index, which must be in range); a double only into a double; a
// boolean only into a boolean; a text into a text or, naming one of its
// choices, into a list. Reads follow the same lines: an integer from an
// integer or a list, a double from a double or an integer, a boolean from a
// boolean. A failed read leaves the caller's preset value untouched.
//
// Thread contract: every method may be called from any thread at any time;
// one mutex per set guards its properties. Texts come back through the
// caller's buffer: the functions that copy text return the full length of the
// text (without the terminating zero, like snprintf), or -1 when there is no
// such text, and write at most `capacity` - 1 characters and a zero.
#pragma once

#include <memory>

#include "host/analogsystem_api.h"

namespace AnalogSystem {

enum class PropertyKind { kNone, kInteger, kDouble, kBoolean, kText, kChoice };

// The four attribute flags of a property, in the order ModifyProperty takes
// them. readOnly: the host side may not change it. hidden: not shown to the
// user. advanced: shown only in the host's advanced view. persistent: saved
// with the user's profile.
struct PropertyFlags {
  bool readOnly = false;
  bool hidden = false;
  bool advanced = false;
  bool persistent = false;
};

// FIXED: host. Class name and slot order: both sides call a device's and a
// channel's properties through this layout.
class ANALOGSYSTEM_API cPropertySet {
 public:
  cPropertySet();
  virtual ~cPropertySet();

  cPropertySet(const cPropertySet&) = delete;
  cPropertySet& operator=(const cPropertySet&) = delete;

  // Adding a property. False when `name` is null or empty, when a property of
  // that name exists and `replace` is false, or for a list without choices or
  // with an initial index out of range. A null `group` is the empty group. A
  // replaced property starts again with the new kind, value and no flags.
  bool AddProperty(const char* name, const char* const* choices, int choiceCount, int initialIndex, const char* group,
                   bool replace);
  bool AddProperty(const char* name, int initial, const char* group, bool replace);
  bool AddProperty(const char* name, double initial, const char* group, bool replace);
  bool AddProperty(const char* name, bool initial, const char* group, bool replace);
  bool AddProperty(const char* name, const char* initial, const char* group, bool replace);

  bool RemoveProperty(const char* name);
  bool HasProperty(const char* name) const;

  // Sets the four attribute flags; false when there is no such property.
  bool ModifyProperty(const char* name, bool readOnly, bool hidden, bool advanced, bool persistent);
  bool GetPropertyFlags(const char* name, PropertyFlags& flags) const;

  // Device-side writes; false (value unchanged) for an unknown name or a
  // value the property's kind does not take.
  bool SetProperty(const char* name, const char* value);
  bool SetProperty(const char* name, int value);
  bool SetProperty(const char* name, bool value);
  bool SetProperty(const char* name, double value);

  // Reads; false (and `value` as preset) for an unknown name or another kind.
  bool GetProperty(const char* name, int& value) const;
  bool GetProperty(const char* name, bool& value) const;
  bool GetProperty(const char* name, double& value) const;

  // The value as text, of any kind: the chosen text of a list, "true" or
  // "false", numbers as printf's %d and %g write them.
  int GetPropertyText(const char* name, char* text, int capacity) const;

  PropertyKind GetPropertyKind(const char* name) const;
  int GetPropertyGroup(const char* name, char* text, int capacity) const;
  // Choices of a list property; 0 and -1 for other kinds.
  int ChoiceCount(const char* name) const;
  int GetChoiceText(const char* name, int index, char* text, int capacity) const;

  // Properties in the order they were added.
  int PropertyCount() const;
  int GetPropertyName(int index, char* text, int capacity) const;

  // Host-side writes (see the top of this file).
  bool HostSetProperty(const char* name, const char* value);
  bool HostSetProperty(const char* name, int value);
  bool HostSetProperty(const char* name, bool value);
  bool HostSetProperty(const char* name, double value);

 protected:
  // Asked before a host-side change; false refuses it. Default: true.
  virtual bool AllowHostChange(const char* name);
  // Told after a host-side change was stored. Default: nothing.
  virtual void HostChangedProperty(const char* name);

 private:
  struct Impl;
  template <typename T>
  bool HostSet(const char* name, T value);

  std::unique_ptr<Impl> impl;
};

}  // namespace AnalogSystem
