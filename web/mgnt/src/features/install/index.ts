// What the rest of the panel uses of the first-run installation.
export { InstallWizard } from './InstallWizard';
