/* Linked into the display tests of the address-sanitizer build: dlclose
   leaves libraries mapped. EGL loads and unloads Mesa's driver with every
   display set-up; memory the unloaded driver still held through its globals
   would otherwise be reported as leaked, by a module that no longer exists. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
