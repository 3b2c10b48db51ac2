// How the module reaches a host written in another language (Java on
// Android): construct an instance of a class by its full name and call a
// method on it. The JNI implementation lives in bridge/; the core links no JVM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velto {

class HostObject {
 public:
  virtual ~HostObject() = default;
  // void method(); throws velto::Error when the method is missing or throws.
  virtual void Call(const std::string& method) = 0;
  // void method(int, String); the text may hold any bytes: invalid UTF-8 is
  // replaced, never passed on.
  virtual void Call(const std::string& method, int32_t status, const std::string& text) = 0;
};

class HostClasses {
 public:
  virtual ~HostClasses() = default;
  // A new instance through the no-argument constructor; throws velto::Error
  // when the class or constructor is missing or the constructor throws.
  virtual std::unique_ptr<HostObject> New(const std::string& className) = 0;
};

}  // namespace velto
