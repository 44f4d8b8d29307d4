/* Preloaded into the address-sanitizer test runs: dlclose leaves libraries
   mapped, so that memory a driver library (Mesa's, loaded and unloaded by
   EGL) still holds at exit is seen through its globals rather than reported
   as leaked, and leak reports can name every module. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
