// The shell's page bridge, injected before the page's own scripts run.
interface Window {
  __QUENDARO__: any;
}
