import { createHashRouter, RouterProvider } from 'react-router';
import { AppLayout } from './components/AppLayout';
import { ChatView } from './views/chat/ChatView';
import { Placeholder } from './views/placeholder/Placeholder';
// --- panel II views ---
import { StatusPage } from './views/status/StatusPage';
import { AddModelPage } from './views/models/AddModelPage';
import { SettingsPage } from './views/settings/SettingsPage';
import { LoginPage } from './views/login/LoginPage';

const placeholder = (title: string) => <Placeholder title={title} />;

export const router = createHashRouter([
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: <ChatView /> },
      { path: 'status', element: <StatusPage /> },
      { path: 'status/add-model', element: <AddModelPage /> },
      { path: 'status/add-channel', element: placeholder('添加渠道') },
      { path: 'status/tasks/new', element: placeholder('新建定时任务') },
      { path: 'status/tasks/:taskId/edit', element: placeholder('编辑定时任务') },
      { path: 'soul', element: placeholder('灵魂管理') },
      { path: 'status/soul/edit', element: placeholder('灵魂管理') },
      { path: 'skills', element: placeholder('技能管理') },
      { path: 'settings', element: <SettingsPage /> },
      { path: 'login', element: <LoginPage /> },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}
