#include "app/problem_manager.h"

namespace tolvar {

problem_manager_impl::problem_manager_impl(configure const& c)
    : config_view(&config), printer_view(&printer), config(c) {}

void problem_manager_impl::initialize() {}

void problem_manager_impl::extract_all() {}

}  // namespace tolvar
