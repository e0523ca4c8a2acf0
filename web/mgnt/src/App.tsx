import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { HashRouter, Route, Routes } from 'react-router';
import { AppLayout } from './components/AppLayout';
import { afterFrame } from './lib/frames';

// Each view's code (the rich editor, the Markdown stack, the forms) is fetched when the view
// first opens, so the views load beside the frame. Not before React's frame has been drawn,
// though: a view's code that arrived in between would be parsed and run first and hold the
// frame back.
let framed: Promise<void> | null = null;
function afterFirstFrame(): Promise<void> {
  framed ??= afterFrame();
  return framed;
}

function view<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K): LazyExoticComponent<ComponentType> {
  return lazy(() =>
    afterFirstFrame()
      .then(load)
      .then((m) => ({ default: m[name] })),
  );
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

// The path lives in the fragment (#/status), so the page works as the app scheme serves it.
// A plain router: the views load no data through it, and the data router's machinery would
// be parsed before the frame could be drawn.
export function App() {
  return (
    <HashRouter>
      <Routes>
        <Route path="/" element={<AppLayout />}>
          <Route index element={at(ChatView)} />
          <Route path="status" element={at(StatusPage)} />
          <Route path="status/add-model" element={at(AddModelPage)} />
          <Route path="status/add-channel" element={at(AddChannelPage)} />
          <Route path="status/tasks/new" element={at(TaskFormRoute)} />
          <Route path="status/tasks/:taskId/edit" element={at(TaskFormRoute)} />
          <Route path="soul" element={at(SoulPage)} />
          <Route path="status/soul/edit" element={at(SoulPage)} />
          <Route path="skills" element={at(SkillsPage)} />
          <Route path="settings" element={at(SettingsPage)} />
          <Route path="login" element={at(LoginPage)} />
        </Route>
      </Routes>
    </HashRouter>
  );
}
