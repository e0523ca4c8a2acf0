import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { createHashRouter, RouterProvider } from 'react-router';
import { AppLayout } from './components/AppLayout';

// Each view's code (the rich editor, the Markdown stack, the forms) is fetched when the view
// first opens, so the frame paints from a small first script and the views load beside it.
function view<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K): LazyExoticComponent<ComponentType> {
  return lazy(() => load().then((m) => ({ default: m[name] })));
}

const views = {
  chat: () => import('./views/chat/ChatView'),
  // Channels, tasks, persona and skills.
  addChannel: () => import('./views/channels/AddChannelPage'),
  taskForm: () => import('./views/tasks/TaskFormPage'),
  soul: () => import('./views/soul/SoulPage'),
  skills: () => import('./views/skills/SkillsPage'),
  // Status, models, settings and login.
  status: () => import('./views/status/StatusPage'),
  addModel: () => import('./views/models/AddModelPage'),
  settings: () => import('./views/settings/SettingsPage'),
  login: () => import('./views/login/LoginPage'),
};

const ChatView = view(views.chat, 'ChatView');
const AddChannelPage = view(views.addChannel, 'AddChannelPage');
const TaskFormRoute = view(views.taskForm, 'TaskFormRoute');
const SoulPage = view(views.soul, 'SoulPage');
const SkillsPage = view(views.skills, 'SkillsPage');
const StatusPage = view(views.status, 'StatusPage');
const AddModelPage = view(views.addModel, 'AddModelPage');
const SettingsPage = view(views.settings, 'SettingsPage');
const LoginPage = view(views.login, 'LoginPage');

// While a view's code arrives the frame stays and its main area is empty.
function ViewLoading() {
  return <div data-view-loading className="flex-1" />;
}

function at(View: ComponentType) {
  return (
    <Suspense fallback={<ViewLoading />}>
      <View />
    </Suspense>
  );
}

export const router = createHashRouter([
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: at(ChatView) },
      { path: 'status', element: at(StatusPage) },
      { path: 'status/add-model', element: at(AddModelPage) },
      { path: 'status/add-channel', element: at(AddChannelPage) },
      { path: 'status/tasks/new', element: at(TaskFormRoute) },
      { path: 'status/tasks/:taskId/edit', element: at(TaskFormRoute) },
      { path: 'soul', element: at(SoulPage) },
      { path: 'status/soul/edit', element: at(SoulPage) },
      { path: 'skills', element: at(SkillsPage) },
      { path: 'settings', element: at(SettingsPage) },
      { path: 'login', element: at(LoginPage) },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}
