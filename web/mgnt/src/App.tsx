import { createHashRouter, RouterProvider } from 'react-router';
import { AppLayout } from './components/AppLayout';
import { ChatView } from './views/chat/ChatView';
// Channels, tasks, persona and skills.
import { AddChannelPage } from './views/channels/AddChannelPage';
import { TaskFormRoute } from './views/tasks/TaskFormPage';
import { SoulPage } from './views/soul/SoulPage';
import { SkillsPage } from './views/skills/SkillsPage';
// Status, models, settings and login.
import { StatusPage } from './views/status/StatusPage';
import { AddModelPage } from './views/models/AddModelPage';
import { SettingsPage } from './views/settings/SettingsPage';
import { LoginPage } from './views/login/LoginPage';

export const router = createHashRouter([
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: <ChatView /> },
      { path: 'status', element: <StatusPage /> },
      { path: 'status/add-model', element: <AddModelPage /> },
      { path: 'status/add-channel', element: <AddChannelPage /> },
      { path: 'status/tasks/new', element: <TaskFormRoute /> },
      { path: 'status/tasks/:taskId/edit', element: <TaskFormRoute /> },
      { path: 'soul', element: <SoulPage /> },
      { path: 'status/soul/edit', element: <SoulPage /> },
      { path: 'skills', element: <SkillsPage /> },
      { path: 'settings', element: <SettingsPage /> },
      { path: 'login', element: <LoginPage /> },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}
