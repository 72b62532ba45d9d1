#pragma once
// Run an action when the last copy of a handle goes, whatever the exit path.

#include <boost/shared_ptr.hpp>
#include <utility>

namespace tesso {
namespace misc_utils {

struct call_befor_die_base {
  virtual ~call_befor_die_base() = default;
};

template <class t_scope_leave_handler>
struct call_befor_die : public call_befor_die_base {
  t_scope_leave_handler m_func;
  explicit call_befor_die(t_scope_leave_handler f) : m_func(std::move(f)) {}
  ~call_befor_die() override {
    try {
      m_func();
    } catch (...) {
      // a destructor must not throw; the action is best effort
    }
  }
};

using auto_scope_leave_caller = boost::shared_ptr<call_befor_die_base>;

template <class t_scope_leave_handler>
auto_scope_leave_caller create_scope_leave_handler(t_scope_leave_handler f) {
  return auto_scope_leave_caller(new call_befor_die<t_scope_leave_handler>(std::move(f)));
}

}  // namespace misc_utils
}  // namespace tesso
