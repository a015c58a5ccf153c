// Module-wide state of the in-process server: its instance handle, the
// lock and object count that decides whether the DLL may be unloaded, and
// the critical section that guards the creation of cached objects.
#pragma once

#include "com/win.hpp"

namespace varnel::com {

// The ProgIDs and class description the server registers.
inline constexpr char kProgId[] = "Halvard.Keys.1";
inline constexpr char kVersionIndependentProgId[] = "Halvard.Keys";
inline constexpr char kClassDescription[] = "Keys Class";

// Version of the type library, as declared in varnel.idl. 1.1 added IKeys2
// and KeyFileFormat and left every 1.0 type as it was: a client that asks
// LoadRegTypeLib for 1.0 is given 1.1, the newest library of major 1.
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 1;
inline constexpr LCID kTypeLibLocale = 1033;

HINSTANCE ModuleInstance() noexcept;

// Counts live objects, LockServer locks and outside references to the
// cached class object; changed atomically.
void LockModule() noexcept;
void UnlockModule() noexcept;
LONG ModuleLockCount() noexcept;

// The module's lock: held while a cached object (the class object, the
// type information) is created, so that two threads never create it twice.
class ModuleLockGuard {
public:
    ModuleLockGuard() noexcept;
    ~ModuleLockGuard();
    ModuleLockGuard(const ModuleLockGuard&) = delete;
    ModuleLockGuard& operator=(const ModuleLockGuard&) = delete;
};

// One count on the module for as long as it lives: a Keys object holds one
// as its first member, so the count drops only after its keys are released.
class ModuleReference {
public:
    ModuleReference() noexcept { LockModule(); }
    ~ModuleReference() { UnlockModule(); }
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;
};

}  // namespace varnel::com
