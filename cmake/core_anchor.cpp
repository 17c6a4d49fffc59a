// Keeps the core library non-empty while modules are being added.
namespace tolvar {
int tolvar_core_anchor = 0;
}
