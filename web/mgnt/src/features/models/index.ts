// What the rest of the panel uses of the model form.
export { ModelForm, type FormHandle } from './ModelForm';
